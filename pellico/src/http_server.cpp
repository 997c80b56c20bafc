#include "pellico/src/http_server.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "pellico/src/http_listener.hpp"
#include "pellico/src/port_probe.hpp"
#include "pellico/src/print_requests.hpp"
#include "pellico/src/print_server.hpp"

namespace pellico::http_server {

discovery::TxtProperties capabilities(const config::Config& config) {
    const bool worldline = config.worldline.has_value();
    std::string kind = worldline                ? "worldline"
                       : config.windows_printer ? "windows-ko"
                       : config.net_printer     ? "natverk"
                                                : "usb";
    return {
        {"typ", std::move(kind)},
        {"dialekt", config.options.dialect == config::Dialect::StarPrnt ? "starprnt" : "escpos"},
        {"bredd", worldline ? fmt::format("{} tecken", config.worldline_width_chars)
                            : fmt::format("{} punkter", config.options.width)},
        {"grafik", worldline ? "0" : "1"},
        {"qr", "1"},
        {"kniv", config.options.cut && !worldline ? "1" : "0"},
        {"version", "0.1.0"},
    };
}

std::optional<discovery::Announcement> announce(const discovery::TxtProperties& properties,
                                                std::string_view bind_addr) {
    auto registration = discovery::announce("_vexo-printer._tcp.local.", bind_addr, properties);
    if (!registration) {
        fmt::print(stderr, "[mDNS] {}\n", registration.error().message);
        return std::nullopt;
    }
    return std::move(*registration);
}

asio::awaitable<ServiceResult> run_http_server_with(config::Config config,
                                                    std::optional<std::filesystem::path> settings_path) {
    const std::string addr = config.http_addr;
    const auto properties = capabilities(config);
    auto drain = std::make_shared<http_listener::Drain>();
    auto router = std::make_shared<const http_router::Router>(
        print_server_router(std::move(config), std::move(settings_path), drain));
    auto probe = co_await pellico::config::refuse_if_port_is_taken(addr);
    if (!probe) co_return probe;
    auto acceptor = http_listener::bind(co_await asio::this_coro::executor, addr);
    if (!acceptor) co_return base::fail(std::move(acceptor).error());
    fmt::print(stderr, "[HTTP] Print server listening on http://{}\n", addr);
    warn_if_open_to_network(addr);
    const auto registration = announce(properties, addr);
    auto served = co_await http_listener::serve(std::move(*acceptor), std::move(router), std::move(drain),
                                                http_listener::own_hosts_only(addr));
    if (!served) co_return base::fail(fmt::format("HTTP server error: {}", served.error()));
    co_return ServiceResult{};
}

}  // namespace pellico::http_server
