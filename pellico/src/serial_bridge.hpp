#pragma once

#include <memory>
#include <string>

#include "pellico/src/config.hpp"
#include "pellico/src/task.hpp"

namespace pellico::serial_bridge {

// One serial port, shared by the tasks that use it; it lives as long as its last user.
class SerialHub;

// Never fails: a port that cannot be opened is reported, and the hub keeps trying.
asio::awaitable<std::shared_ptr<SerialHub>> start_serial_hub(config::Config config);

// Serves the bridge on `bind_addr` until it stops. Failure texts:
// "bind {}: {}", "serial bridge server error: {}".
asio::awaitable<ServiceResult> serve_serial_bridge(std::string bind_addr, std::shared_ptr<SerialHub> hub);

// A hub for the configuration's port, and its bridge served in place.
asio::awaitable<ServiceResult> run_serial_bridge(config::Config config);

}  // namespace pellico::serial_bridge
