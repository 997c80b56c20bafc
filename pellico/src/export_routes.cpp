#include "pellico/src/export_routes.hpp"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/quoted.hpp"
#include "pellico/src/export.hpp"
#include "pellico/src/origin_check.hpp"
#include "pellico/src/print_server.hpp"

namespace pellico::export_routes {
namespace {

using http_router::Request;
using http_router::Response;

Response answer(unsigned status, const ExportResponse& response) {
    nlohmann::ordered_json body;
    body["success"] = response.success;
    body["message"] = response.message;
    if (response.path) body["path"] = *response.path;
    return Response::json(status, body);
}

Response refusal(unsigned status, std::string message) { return answer(status, {false, std::move(message), {}}); }

bool ends_with_pdf(std::string_view name) { return name.size() > 3 && name.ends_with(".pdf"); }

}  // namespace

export_::Replacing replacing_by(const Request& request) {
    // The till and scripts send no Origin; a page in a browser, even one of
    // this service, may add a file but never take the place of an archived one.
    return request.find_header("origin") == nullptr ? export_::Replacing::allowed : export_::Replacing::refused;
}

asio::awaitable<Response> store_handler(State state, Request request) {
    const auto& voucher = request.params["voucher"];
    const auto& name = request.params["name"];
    const auto stored = export_::store(state->export_dir, voucher, name, request.body, replacing_by(request));
    if (!stored) {
        fmt::print(stderr, "[Export] refused {}/{}: {}\n", base::quoted(voucher), base::quoted(name), stored.error());
        co_return refusal(400, stored.error());
    }
    const auto path = stored->path.string();
    if (stored->replaced) {
        fmt::print(stderr, "[Export] replaced {} ({} bytes, from {})\n", path, request.body.size(),
                   base::quoted(request.peer));
    } else {
        fmt::print(stderr, "[Export] stored {} ({} bytes)\n", path, request.body.size());
    }
    co_return answer(200, {true, fmt::format("stored {}/{}", voucher, name), path});
}

asio::awaitable<Response> fetch_handler(State state, Request request) {
    const auto& name = request.params["name"];
    auto opened = export_::open_file(state->export_dir, request.params["voucher"], name);
    if (!opened) co_return refusal(404, std::move(opened).error());
    co_return Response::of_file(200, ends_with_pdf(name) ? "application/pdf" : "application/octet-stream",
                                std::move(*opened));
}

asio::awaitable<Response> voucher_handler(State state, Request request) {
    const auto& voucher = request.params["voucher"];
    const auto files = export_::files_for(state->export_dir, voucher);
    if (!files) co_return refusal(400, files.error());
    nlohmann::ordered_json body;
    body["voucher"] = voucher;
    body["sie"] = files->sie ? nlohmann::ordered_json(*files->sie) : nlohmann::ordered_json(nullptr);
    body["attachments"] = files->attachments;
    body["other"] = files->other;
    co_return Response::json(200, body);
}

asio::awaitable<Response> list_handler(State state, Request) {
    const auto vouchers = export_::list(state->export_dir);
    if (!vouchers) co_return refusal(500, vouchers.error());
    const ExportListResponse list{*vouchers};
    nlohmann::ordered_json body;
    body["vouchers"] = list.vouchers;
    co_return Response::json(200, body);
}

http_router::Router export_router(State state) {
    using http_router::with_state;
    http_router::Router router;
    router.route("POST", "/export/:voucher/:name",
                 origin_check::own_origin_only(with_state(state, store_handler), refusal(403, "foreign origin")),
                 http_server::print_body_limit);
    router.route("GET", "/export/:voucher/:name", with_state(state, fetch_handler));
    router.route("GET", "/export/:voucher", with_state(state, voucher_handler));
    router.route("GET", "/export", with_state(state, list_handler));
    return router;
}

}  // namespace pellico::export_routes
