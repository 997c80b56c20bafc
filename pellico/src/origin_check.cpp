#include "pellico/src/origin_check.hpp"

#include <utility>

#include "base/src/ascii.hpp"

namespace pellico::origin_check {
namespace {

// Host and port of "host[:port]" (a bracketed IPv6 host allowed); port 80 when none is given.
std::pair<std::string_view, std::string_view> host_and_port(std::string_view authority) {
    const auto bracket = authority.rfind(']');
    const auto colon = authority.rfind(':');
    if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) {
        return {authority, "80"};
    }
    return {authority.substr(0, colon), authority.substr(colon + 1)};
}

}  // namespace

bool same_origin(std::string_view origin, std::string_view host) {
    constexpr std::string_view scheme = "http://";
    if (host.empty() || origin.size() <= scheme.size() ||
        !base::ascii::equals_ignoring_case(origin.substr(0, scheme.size()), scheme)) {
        return false;
    }
    const auto [origin_host, origin_port] = host_and_port(origin.substr(scheme.size()));
    const auto [own_host, own_port] = host_and_port(host);
    return base::ascii::equals_ignoring_case(origin_host, own_host) && origin_port == own_port;
}

bool foreign(const http_router::Request& request) {
    const std::string* origin = request.find_header("origin");
    return origin != nullptr && !same_origin(*origin, request.header("host"));
}

http_router::Handler own_origin_only(http_router::Handler handler, http_router::Response refusal) {
    return [handler = std::move(handler),
            refusal = std::move(refusal)](http_router::Request request) -> boost::asio::awaitable<http_router::Response> {
        if (foreign(request)) co_return refusal;
        co_return co_await handler(std::move(request));
    };
}

}  // namespace pellico::origin_check
