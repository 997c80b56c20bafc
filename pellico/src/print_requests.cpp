#include "pellico/src/print_requests.hpp"

#include <cstdio>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/host_port.hpp"
#include "base/src/json_record.hpp"
#include "pellico/src/body_bounds.hpp"
#include "pellico/src/origin_check.hpp"
#include "pellico/src/print_dispatch.hpp"

namespace pellico::http_server {
namespace {

// Whether only this machine can reach the address.
bool is_loopback(std::string_view addr) {
    const auto split = base::split_host_port(addr);
    const std::string_view host = split ? split->host : addr;
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

}  // namespace

http_router::Response print_response(unsigned status, const PrintResponse& answer) {
    nlohmann::ordered_json body;
    body["success"] = answer.success;
    body["message"] = answer.message;
    return http_router::Response::json(status, body);
}

http_router::Response refused_layout(const receipt_layout_types::LayoutReadError& error) {
    if (error.too_large) return print_response(413, {false, error.message});
    return print_response(400, {false, fmt::format("invalid JSON: {}", error.message)});
}

std::optional<http_router::Response> refused_beyond(std::string_view body, std::size_t max_values) {
    auto beyond = body_bounds::too_large(body, max_values);
    if (!beyond) return std::nullopt;
    return print_response(413, {false, std::move(*beyond)});
}

http_router::Handler own_origin_only(http_router::Handler handler) {
    return origin_check::own_origin_only(std::move(handler), print_response(403, {false, "foreign origin"}));
}

base::Result<FeedCutRequest, std::string> read_feed_cut(std::string_view body) {
    FeedCutRequest request;
    if (body.empty()) return request;
    const auto parsed = base::json::parse(body);
    if (!parsed) return base::fail(fmt::format("invalid JSON: {}", parsed.error()));
    const auto read = base::json::Record(*parsed, "FeedCutRequest")
                          .field("feed", request.feed)
                          .field("cut", request.cut)
                          .finish();
    if (!read) return base::fail(fmt::format("invalid JSON: {}", read.error()));
    if (auto feed = check_feed(request.feed); !feed) return base::fail(std::move(feed).error());
    return request;
}

void warn_if_open_to_network(std::string_view addr) {
    if (is_loopback(addr)) return;
    // A shop that wants print jobs from this machine only binds to loopback.
    fmt::print(stderr, "[HTTP] warning: {} accepts print jobs from the whole network without a login\n", addr);
}

}  // namespace pellico::http_server
