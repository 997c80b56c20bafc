#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/result.hpp"
#include "pellico/src/http_router.hpp"
#include "pellico/src/receipt_layout_types.hpp"

// What the print routes of both print servers (the printer's own and the
// serial printer's) read and answer alike.
namespace pellico::http_server {

// What every print route reads of a body at most.
constexpr std::size_t print_body_limit = 2 * 1024 * 1024;

// The JSON answer of the print routes and of /open_drawer.
struct PrintResponse {
    bool success = false;
    std::string message;
};

http_router::Response print_response(unsigned status, const PrintResponse& answer);

// A body that is no layout: 413 with the reason when it holds more than a
// printer prints, else 400 "invalid JSON: {}".
http_router::Response refused_layout(const receipt_layout_types::LayoutReadError& error);

// 413 with the reason when `body` holds more than `max_values` JSON values
// (body_bounds.hpp).
std::optional<http_router::Response> refused_beyond(std::string_view body, std::size_t max_values);

// A print route that refuses, with 403 and "foreign origin", a request a page
// of another site sent (origin_check); the till sends no Origin.
http_router::Handler own_origin_only(http_router::Handler handler);

// The body of /feed_cut.
struct FeedCutRequest {
    std::uint32_t feed = 0;
    bool cut = false;
};

// An empty body feeds nothing and does not cut. Failures: "invalid JSON: {}"
// and the bound of the feed.
base::Result<FeedCutRequest, std::string> read_feed_cut(std::string_view body);

// Print jobs carry no login: on an address other machines reach, the
// listening line is followed by a warning that says so.
void warn_if_open_to_network(std::string_view addr);

}  // namespace pellico::http_server
