#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pellico/src/http_router.hpp"
#include "pellico/src/task.hpp"

// The export archive over HTTP: the till posts each Z report's SIE file to
// `/export/:voucher/:name`; a browser or a tool lists the vouchers, one
// voucher's files, and fetches a file. No access check: the routes share the
// print routes' address.
namespace pellico::export_routes {

struct ExportState {
    std::filesystem::path export_dir;
};

// The answer of a store and of every refusal.
struct ExportResponse {
    bool success = false;
    std::string message;
    std::optional<std::string> path;  // of the stored file
};

struct ExportListResponse {
    std::vector<std::string> vouchers;
};

using State = std::shared_ptr<const ExportState>;

http_router::Router export_router(State state);

asio::awaitable<http_router::Response> store_handler(State state, http_router::Request request);
asio::awaitable<http_router::Response> fetch_handler(State state, http_router::Request request);
asio::awaitable<http_router::Response> voucher_handler(State state, http_router::Request request);
asio::awaitable<http_router::Response> list_handler(State state, http_router::Request request);

}  // namespace pellico::export_routes
