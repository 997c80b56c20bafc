#include "src/bin/morvane/http_origin.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include "base/src/ascii.hpp"

namespace morvane::http {
namespace {

bool is_port(std::string_view text) {
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The host part of a Host value ("h", "h:port", "[v6]" or "[v6]:port"), or
// nothing when the value is not of that shape.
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

bool names_this_machine(const std::string& host, bool bracketed) {
    if (bracketed) return true;  // host_part accepted only an IPv6 literal
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return true;
    if (base::ascii::equals_ignoring_case(host, "localhost")) return true;
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) return false;
    return base::ascii::equals_ignoring_case(host, name.data());
}

}  // namespace

bool is_own_origin(std::string_view origin, const std::optional<std::string>& host) {
    if (!host) return false;
    const auto part = host_part(*host);
    if (!part || !names_this_machine(*part, host->starts_with('['))) return false;
    return base::ascii::equals_ignoring_case(origin, "http://" + *host);
}

bool is_page_origin(std::string_view origin, const std::optional<std::string>& host,
                    std::uint16_t http_port) {
    if (!host) return false;
    std::string_view name = *host;
    if (name.starts_with('[')) {
        name = name.substr(0, name.find(']') + 1);  // npos + 1: the whole, which host_part refuses
    } else if (const auto colon = name.rfind(':'); colon != std::string_view::npos) {
        name = name.substr(0, colon);
    }
    return is_own_origin(origin, std::string(name) + ":" + std::to_string(http_port));
}

}  // namespace morvane::http
