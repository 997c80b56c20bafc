#include "pellico/src/scanner_forward.hpp"

#include <cstdio>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace pellico::scanner_forward {

Forwarder::Forwarder(std::shared_ptr<serial_bridge::SerialHub> hub, std::string till_http,
                     std::string device_type)
    : hub_(std::move(hub)),
      chunks_(hub_->subscribe()),
      device_type_(device_type),
      sender_(std::move(till_http), std::move(device_type)) {}

asio::awaitable<void> Forwarder::forward() {
    for (;;) {
        const auto received = co_await chunks_.receive();
        // After a lag the framer simply goes on with the next bytes.
        if (!received.chunk) continue;
        const std::string_view bytes(reinterpret_cast<const char*>(received.chunk->data()),
                                     received.chunk->size());
        for (auto& line : framer_.feed(bytes)) {
            if (line.too_long) {
                fmt::print(stderr, "[Device] line longer than {} bytes - dropping it\n", max_line_bytes);
                continue;
            }
            fmt::print(stderr, "[Device] read ({}): {}\n", device_type_, as_logged(line.text));
            sender_.post(std::move(line.text));
        }
    }
}

asio::awaitable<void> run(std::string till_http, std::string device_type,
                          std::shared_ptr<serial_bridge::SerialHub> hub) {
    Forwarder forwarder(std::move(hub), std::move(till_http), std::move(device_type));
    co_await forwarder.forward();
}

}  // namespace pellico::scanner_forward
