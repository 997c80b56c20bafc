#include "pellico/src/scanner_forward.hpp"

#include "pellico/src/idle_server.hpp"

namespace pellico::scanner_forward {

// Stand-in until the forwarder lands: holds the hub, forwards nothing.
asio::awaitable<void> run(std::string /*till_http*/, std::string /*device_type*/,
                          std::shared_ptr<serial_bridge::SerialHub> hub) {
    const auto held = std::move(hub);
    co_await idle_server::idle();
}

}  // namespace pellico::scanner_forward
