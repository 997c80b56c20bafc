#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pellico/src/config.hpp"
#include "pellico/src/http_router.hpp"
#include "pellico/src/task.hpp"

namespace pellico::serial_bridge {

// One serial port, shared by the tasks that use it (serial_hub.hpp); it lives
// as long as its last user.
class SerialHub;

// Never fails: a port that cannot be opened is reported, and the hub keeps trying.
asio::awaitable<std::shared_ptr<SerialHub>> start_serial_hub(config::Config config);

// The bridge's two routes: the WebSocket at /ws, which relays the hub's port
// byte for byte to and from every client, and the test page at /. The
// WebSocket is for this machine's programs only (a peer on loopback,
// base::peer_address::is_this_machine) and the tills named in `allowed` by
// address; anyone else gets 403, since a client can register receipts with
// the control unit.
http_router::Router serial_bridge_router(std::shared_ptr<SerialHub> hub, const std::string& bind_addr,
                                         std::vector<std::string> allowed = {});

// The test page, its script connecting to the port of `bind_addr`.
std::string docs_page(const std::string& bind_addr);

// Serves the bridge on `bind_addr` until it stops, answering only requests
// whose Host names this machine. Failure texts: "bind {}: {}", "serial
// bridge server error: {}".
asio::awaitable<ServiceResult> serve_serial_bridge(std::string bind_addr, std::shared_ptr<SerialHub> hub,
                                                   std::vector<std::string> allowed = {});

// A hub for the configuration's port, and its bridge on `ws_addr` served in place.
asio::awaitable<ServiceResult> run_serial_bridge(config::Config config);

}  // namespace pellico::serial_bridge
