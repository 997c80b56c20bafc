#include "pellico/src/serial_bridge.hpp"

#include <cstdio>

#include "pellico/src/idle_server.hpp"

// Stand-ins until the serial hub and its bridge land: no port is opened, and
// each bridge holds its address and serves nothing.
namespace pellico::serial_bridge {

class SerialHub {};

asio::awaitable<std::shared_ptr<SerialHub>> start_serial_hub(config::Config /*config*/) {
    std::fputs("[Serial] warning: serial devices not available yet (will retry when clients connect)\n",
               stderr);
    co_return std::make_shared<SerialHub>();
}

asio::awaitable<ServiceResult> serve_serial_bridge(std::string bind_addr,
                                                   std::shared_ptr<SerialHub> /*hub*/) {
    co_return co_await idle_server::hold(std::move(bind_addr));
}

asio::awaitable<ServiceResult> run_serial_bridge(config::Config config) {
    auto hub = co_await start_serial_hub(config);
    co_return co_await serve_serial_bridge(config.ws_addr, std::move(hub));
}

}  // namespace pellico::serial_bridge
