#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "pellico/src/app_state.hpp"
#include "pellico/src/config.hpp"
#include "pellico/src/http_listener.hpp"
#include "pellico/src/http_router.hpp"
#include "pellico/src/print_requests.hpp"
#include "pellico/src/task.hpp"

// The print server's routes: print jobs, feed and cut, the drawer, the status
// report for watchdogs and the API page. Each handler parses its request,
// hands the printer work to the blocking pool with its own copy of the
// configuration and answers once that work is done.
namespace pellico::http_server {

// The setup page under /setup saves to `settings_path`; its restart stops
// accepting and waits for the requests in flight through `drain`.
http_router::Router print_server_router(config::Config config,
                                        std::optional<std::filesystem::path> settings_path,
                                        std::shared_ptr<http_listener::Drain> drain = nullptr);

// The handlers, for the router above.
using State = std::shared_ptr<const AppState>;
asio::awaitable<http_router::Response> print_layout_handler(State state, http_router::Request request);
asio::awaitable<http_router::Response> feed_cut_handler(State state, http_router::Request request);
asio::awaitable<http_router::Response> print_handler(State state, http_router::Request request);
asio::awaitable<http_router::Response> render_pdf_handler(State state, http_router::Request request);
asio::awaitable<http_router::Response> open_drawer_handler(State state, http_router::Request request);
asio::awaitable<http_router::Response> status_handler(State state, http_router::Request request);
asio::awaitable<http_router::Response> docs_handler(http_router::Request request);

}  // namespace pellico::http_server
