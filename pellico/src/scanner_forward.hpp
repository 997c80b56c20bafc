#pragma once

#include <memory>
#include <string>

#include "pellico/src/serial_bridge.hpp"
#include "pellico/src/task.hpp"

namespace pellico::scanner_forward {

// Posts every line read from the hub's port to `{till_http}/device_event`;
// returns only when the hub's stream of received data ends.
asio::awaitable<void> run(std::string till_http, std::string device_type,
                          std::shared_ptr<serial_bridge::SerialHub> hub);

}  // namespace pellico::scanner_forward
