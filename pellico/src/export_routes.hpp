#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pellico/src/export.hpp"
#include "pellico/src/http_router.hpp"
#include "pellico/src/task.hpp"

// The export archive over HTTP: the till posts each Z report's SIE file to
// `/export/:voucher/:name`; a browser or a tool lists the vouchers, one
// voucher's files, and fetches a file. No password: the routes share the
// print routes' address; a store that a page of another site sent is
// refused (403), and a file already archived is replaced only for a caller
// that is no page in a browser.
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

// Whether the request may replace an archived file: only one without an
// Origin, as the till sends it. Shared with the archiving of /render_pdf.
export_::Replacing replacing_by(const http_router::Request& request);

http_router::Router export_router(State state);

asio::awaitable<http_router::Response> store_handler(State state, http_router::Request request);
asio::awaitable<http_router::Response> fetch_handler(State state, http_router::Request request);
asio::awaitable<http_router::Response> voucher_handler(State state, http_router::Request request);
asio::awaitable<http_router::Response> list_handler(State state, http_router::Request request);

}  // namespace pellico::export_routes
