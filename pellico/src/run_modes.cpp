#include "pellico/src/run_modes.hpp"

#include <cstdio>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "pellico/src/cli.hpp"
#include "pellico/src/watched_tasks.hpp"

namespace pellico {
namespace {

ServiceResult interrupted() {
    std::fputs("Received interrupt, shutting down\n", stderr);
    return {};
}

// The forms of the modes in which a server that returns ends the mode quietly.
ServiceResult server_result(const TaskEnd& end, std::string_view label) {
    switch (end.how) {
        case TaskEnd::How::Returned:
            return {};
        case TaskEnd::How::Failed:
            return base::fail(fmt::format("{} error: {}", label, end.text));
        case TaskEnd::How::Crashed:
            return base::fail(fmt::format("{} task panicked: {}", label, end.text));
    }
    return {};
}

asio::awaitable<ServiceResult> success_when_done(asio::awaitable<void> work) {
    co_await std::move(work);
    co_return ServiceResult{};
}

}  // namespace

config::Config serial_port_config(std::string port, std::uint32_t baud, std::string ws) {
    config::Config config;
    config.usb = {};
    config.serial = {std::move(port), baud};
    config.ws_addr = std::move(ws);
    config.http_addr.clear();
    config.device_type.clear();
    config.till_http.reset();
    config.asset_dir = "assets";
    config.export_dir = "export";
    config.net_printer.reset();
    config.windows_printer.reset();
    config.worldline.reset();
    config.worldline_width_chars = 0;
    config.options = {
        .width = 0, .feed = 0, .cut = false, .verbose = false, .dialect = config::Dialect::EscPos};
    return config;
}

asio::awaitable<ServiceResult> run_all(config::Config config,
                                       std::optional<std::filesystem::path> settings_path,
                                       Services services) {
    const auto executor = co_await asio::this_coro::executor;
    const config::Config hub_copy = config;
    config::Config server_copy = config;
    const auto hub = co_await services.start_hub(hub_copy);

    if (config.till_http) {
        fmt::print(stderr, "  Device forwarder   -> {}/device_event (device_type: {}, serial: {} @ {})\n",
                   *config.till_http, config.device_type, config.serial.port, config.serial.baud);
        // Not watched: its end, however it comes, never ends the mode.
        asio::co_spawn(executor, services.forwarder(*config.till_http, config.device_type, hub),
                       asio::detached);
    }

    WatchedTasks tasks(executor);
    const auto bridge = tasks.start(services.bridge(hub_copy.ws_addr, hub, hub_copy.ws_allow));
    tasks.start(services.print_server(std::move(server_copy), std::move(settings_path)));
    const auto end = co_await tasks.wait(WatchedTasks::Choice::AnyTask);
    if (!end) co_return interrupted();
    co_return server_result(*end, end->index == bridge ? "serial bridge" : "HTTP server");
}

asio::awaitable<ServiceResult> run_with_services(config::Config config,
                                                 std::optional<std::filesystem::path> settings_path,
                                                 std::optional<printer_file::SerialService> cleancash,
                                                 std::optional<printer_file::SerialService> scanner,
                                                 Services services) {
    const auto executor = co_await asio::this_coro::executor;
    WatchedTasks tasks(executor);
    std::vector<std::string> labels;  // by task index

    labels.emplace_back("HTTP-servern");
    tasks.start(services.print_server(std::move(config), std::move(settings_path)));

    if (cleancash) {
        auto ws = normalize_bind_addr(cleancash->ws);
        auto hub_config = serial_port_config(cleancash->port, cleancash->baud, ws);
        const auto hub = co_await services.start_hub(std::move(hub_config));
        labels.emplace_back("CleanCash-bryggan");
        tasks.start(services.bridge(std::move(ws), hub, config.ws_allow));
    }
    if (scanner) {
        auto hub_config = serial_port_config(scanner->port, scanner->baud, "");
        const auto hub = co_await services.start_hub(std::move(hub_config));
        labels.emplace_back("skannern");
        tasks.start(success_when_done(services.forwarder(scanner->till_http, scanner->device_type, hub)));
    }

    const auto end = co_await tasks.wait(WatchedTasks::Choice::EarliestTask);
    if (!end) co_return interrupted();
    const auto& label = labels.at(end->index);
    switch (end->how) {
        case TaskEnd::How::Returned:
            co_return base::fail(fmt::format("{} avslutades", label));
        case TaskEnd::How::Failed:
            co_return base::fail(fmt::format("{}: {}", label, end->text));
        case TaskEnd::How::Crashed:
            co_return base::fail(fmt::format("{} kraschade: {}", label, end->text));
    }
    co_return ServiceResult{};
}

asio::awaitable<ServiceResult> run_device_forwarder_only(config::Config config, Services services) {
    // Start-up picks this mode only with a till URL.
    if (!config.till_http) co_return base::fail("the device forwarder needs a till URL (--till-http)");
    const auto executor = co_await asio::this_coro::executor;
    const auto hub = co_await services.start_hub(config);
    WatchedTasks tasks(executor);
    tasks.start(success_when_done(services.forwarder(*config.till_http, config.device_type, hub)));
    const auto end = co_await tasks.wait(WatchedTasks::Choice::AnyTask);
    if (!end) co_return interrupted();
    // The forwarder says its own last line when it returns.
    if (end->how == TaskEnd::How::Crashed) {
        co_return base::fail(fmt::format("device forwarder task panicked: {}", end->text));
    }
    co_return ServiceResult{};
}

asio::awaitable<ServiceResult> run_serial_http_and_optional_cleancash(
    SerialPrintServer server, std::optional<CleanCashSerialBridge> cleancash, Services services) {
    const auto executor = co_await asio::this_coro::executor;
    WatchedTasks tasks(executor);
    const auto printer = tasks.start(
        services.serial_print_server(std::move(server.port), server.baud, std::move(server.http_addr),
                                     std::move(server.asset_dir), std::move(server.export_dir)));
    if (cleancash) {
        auto hub_config = serial_port_config(cleancash->port, cleancash->baud, cleancash->ws);
        const auto hub = co_await services.start_hub(std::move(hub_config));
        tasks.start(services.bridge(cleancash->ws, hub, cleancash->allow));
    }
    const auto end = co_await tasks.wait(WatchedTasks::Choice::AnyTask);
    if (!end) co_return interrupted();
    co_return server_result(*end, end->index == printer ? "serial print server" : "CleanCash serial bridge");
}

}  // namespace pellico
