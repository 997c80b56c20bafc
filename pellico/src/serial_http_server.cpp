#include "pellico/src/serial_http_server.hpp"

#include <cstdio>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "pellico/src/body_bounds.hpp"
#include "pellico/src/assets.hpp"
#include "pellico/src/escpos_text.hpp"
#include "pellico/src/export_routes.hpp"
#include "pellico/src/http_listener.hpp"
#include "pellico/src/port_probe.hpp"
#include "pellico/src/receipt_layout_types.hpp"
#include "pellico/src/serial_printer.hpp"

namespace pellico::serial_http_server {
namespace {

using http_router::Request;
using http_router::Response;
using http_server::print_response;

asset_routes::NvLogoTarget nv_target(std::string port, std::uint32_t baud) {
    return {std::move(port), baud, nv_logo_width, nv_logo_slot};
}

// Whether layouts print their logo from the printer's NV memory: when a logo
// is stored, whatever the printer holds now.
bool logo_is_stored(const std::filesystem::path& asset_dir) {
    const auto logo = assets::load_png(asset_dir, "logo");
    return logo && logo->has_value();
}

// Writes a whole job while no other job or logo definition uses the port.
asio::awaitable<base::Result<void, std::string>> write_job(const AppState& state, serial_printer::Bytes bytes) {
    const auto hold = co_await serial_printer::hold_port(state.port);
    co_return co_await serial_printer::write_to_serial_printer(state.port, state.baud, std::move(bytes));
}

Response failed(std::string_view tag, unsigned status, const std::string& text) {
    fmt::print(stderr, "[{}] error: {}\n", tag, text);
    return print_response(status, {false, text});
}

}  // namespace

asio::awaitable<Response> print_layout_handler(State state, Request request) {
    const auto layout = receipt_layout_types::from_json_text(request.body);
    if (!layout) co_return http_server::refused_layout(layout.error());
    fmt::print(stderr, "[SerialPrintLayout] job received: {} row(s)\n", layout->rows.size());
    auto bytes = escpos_text::render_receipt_layout_as_escpos_text_with_nv(
        *layout, chars_per_line, logo_is_stored(state->asset_dir), nv_logo_slot);
    if (!bytes) co_return failed("SerialPrintLayout", 400, bytes.error());
    const auto size = bytes->size();
    const auto written = co_await write_job(*state, std::move(*bytes));
    if (!written) co_return failed("SerialPrintLayout", 500, written.error());
    fmt::print(stderr, "[SerialPrintLayout] done ({} bytes)\n", size);
    co_return print_response(200, {true, "printed successfully"});
}

asio::awaitable<Response> feed_cut_handler(State state, Request request) {
    if (auto refused = http_server::refused_beyond(request.body, body_bounds::feed_cut)) {
        co_return std::move(*refused);
    }
    const auto feed_cut = http_server::read_feed_cut(request.body);
    if (!feed_cut) co_return print_response(400, {false, feed_cut.error()});
    fmt::print(stderr, "[SerialFeedCut] feed={} cut={}\n", feed_cut->feed, feed_cut->cut);
    const auto written =
        co_await write_job(*state, serial_printer::feed_and_cut_bytes(feed_cut->feed, feed_cut->cut));
    if (!written) co_return failed("SerialFeedCut", 500, written.error());
    fmt::print(stderr, "[SerialFeedCut] done\n");
    co_return print_response(200, {true, "fed/cut successfully"});
}

asio::awaitable<void> restore_nv_logo(asset_routes::NvLogoTarget target, std::filesystem::path asset_dir) {
    auto logo = assets::load_png(asset_dir, "logo");
    if (!logo || !*logo) co_return;
    const auto stored = co_await asset_routes::store_logo_in_nv(std::move(target), std::move(**logo));
    if (!stored) {
        fmt::print(stderr, "[Asset] kunde inte återställa logotypen till NV-minnet: {}\n", stored.error());
        co_return;
    }
    fmt::print(stderr, "[Asset] logotypen återställd till skrivarens NV-minne ({} punkter bred)\n", *stored);
}

http_router::Router serial_print_server_router(std::string port, std::uint32_t baud,
                                               std::filesystem::path asset_dir,
                                               std::filesystem::path export_dir) {
    const State state = std::make_shared<const AppState>(AppState{port, baud, asset_dir});
    http_router::Router router;
    router.route("POST", "/print_layout",
                 http_server::own_origin_only(http_router::with_state(state, print_layout_handler)),
                 http_server::print_body_limit);
    router.route("POST", "/feed_cut", http_server::own_origin_only(http_router::with_state(state, feed_cut_handler)),
                 http_server::print_body_limit);
    router.merge(asset_routes::asset_router(std::make_shared<const asset_routes::AssetState>(
        asset_routes::AssetState{std::move(asset_dir), nv_target(std::move(port), baud)})));
    router.merge(export_routes::export_router(
        std::make_shared<const export_routes::ExportState>(export_routes::ExportState{std::move(export_dir)})));
    return router;
}

asio::awaitable<ServiceResult> run_serial_http_server(std::string port, std::uint32_t baud,
                                                      std::string http_addr, std::filesystem::path asset_dir,
                                                      std::filesystem::path export_dir) {
    const auto executor = co_await asio::this_coro::executor;
    auto router = std::make_shared<const http_router::Router>(
        serial_print_server_router(port, baud, asset_dir, std::move(export_dir)));
    auto probe = co_await config::refuse_if_port_is_taken(http_addr);
    if (!probe) co_return probe;
    auto acceptor = http_listener::bind(executor, http_addr);
    if (!acceptor) co_return base::fail(std::move(acceptor).error());
    fmt::print(stderr, "[HTTP] Serial print server listening on http://{}\n", http_addr);
    http_server::warn_if_open_to_network(http_addr);
    // Serving does not wait for the printer to take the logo.
    asio::co_spawn(executor, restore_nv_logo(nv_target(std::move(port), baud), std::move(asset_dir)),
                   asio::detached);
    auto served = co_await http_listener::serve(std::move(*acceptor), std::move(router), nullptr,
                                                http_listener::own_hosts_only(http_addr));
    if (!served) co_return base::fail(fmt::format("HTTP server error: {}", served.error()));
    co_return ServiceResult{};
}

}  // namespace pellico::serial_http_server
