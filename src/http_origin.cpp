#include "src/http_origin.hpp"

#include <algorithm>
#include <array>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include "base/src/ascii.hpp"

namespace tovarn::http_util {
namespace {

bool is_port(std::string_view text) {
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The host part of a Host value, or nothing when the value is not of that
// shape; a bracketed part is accepted only as an IPv6 literal.
std::optional<std::string> host_part(std::string_view host) {
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view after = host.substr(close + 1);
        if (!after.empty() && !(after.starts_with(':') && is_port(after.substr(1)))) return std::nullopt;
        const std::string inner(host.substr(1, close - 1));
        in6_addr v6{};
        if (::inet_pton(AF_INET6, inner.c_str(), &v6) != 1) return std::nullopt;
        return inner;
    }
    const auto colon = host.rfind(':');
    if (colon != std::string_view::npos) {
        if (!is_port(host.substr(colon + 1))) return std::nullopt;
        host = host.substr(0, colon);
    }
    if (host.empty()) return std::nullopt;
    return std::string(host);
}

}  // namespace

bool is_own_host(std::string_view host) {
    const auto part = host_part(host);
    if (!part) return false;
    if (host.starts_with('[')) return true;  // host_part accepted only an IPv6 literal
    in_addr v4{};
    if (::inet_pton(AF_INET, part->c_str(), &v4) == 1) return true;
    if (base::ascii::equals_ignoring_case(*part, "localhost")) return true;
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) return false;
    return base::ascii::equals_ignoring_case(*part, name.data());
}

bool is_page_of_host(std::string_view origin, const std::optional<std::string>& host) {
    return host && base::ascii::equals_ignoring_case(origin, "http://" + *host);
}

bool is_own_origin(std::string_view origin, const std::optional<std::string>& host) {
    return host && is_own_host(*host) && is_page_of_host(origin, host);
}

}  // namespace tovarn::http_util
