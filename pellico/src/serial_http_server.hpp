#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "pellico/src/asset_routes.hpp"
#include "pellico/src/http_router.hpp"
#include "pellico/src/print_requests.hpp"
#include "pellico/src/task.hpp"

// The print server of a receipt printer on a serial port: the till's
// /print_layout and /feed_cut printed as ESC/POS text (the printer draws QR
// codes itself and keeps the logo in its NV memory), the logo store, which
// also defines an uploaded logo in the printer, and the export archive.
namespace pellico::serial_http_server {

using http_server::FeedCutRequest;
using http_server::PrintResponse;

// Characters on one line of the printer's own font.
inline constexpr std::size_t chars_per_line = 30;
// The widest logo the printer keeps, in dots, and the NV image it keeps it as.
inline constexpr std::uint32_t nv_logo_width = 384;
inline constexpr std::uint8_t nv_logo_slot = 1;

// Shared by all requests.
struct AppState {
    std::string port;  // the printer's device path
    std::uint32_t baud = 0;
    std::filesystem::path asset_dir;
};
using State = std::shared_ptr<const AppState>;

// Serves until the server fails; the stored logo is defined in the printer
// once, beside serving. Failure texts: the refusal when the address is taken,
// "bind {}: {}", "HTTP server error: {}".
asio::awaitable<ServiceResult> run_serial_http_server(std::string port, std::uint32_t baud,
                                                      std::string http_addr, std::filesystem::path asset_dir,
                                                      std::filesystem::path export_dir);

http_router::Router serial_print_server_router(std::string port, std::uint32_t baud,
                                               std::filesystem::path asset_dir,
                                               std::filesystem::path export_dir);

// Jobs wait for each other on the port, so each job's bytes reach the
// printer whole.
asio::awaitable<http_router::Response> print_layout_handler(State state, http_router::Request request);
asio::awaitable<http_router::Response> feed_cut_handler(State state, http_router::Request request);

// Defines the stored logo in the printer again (a replaced or reset printer
// has lost it); nothing when no logo is stored. The outcome goes to
// standard error only.
asio::awaitable<void> restore_nv_logo(asset_routes::NvLogoTarget target, std::filesystem::path asset_dir);

}  // namespace pellico::serial_http_server
