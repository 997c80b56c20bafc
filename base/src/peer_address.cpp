#include "base/src/peer_address.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace base::peer_address {
namespace {

using Bytes = std::array<unsigned char, 16>;

constexpr Bytes kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// The address as IPv6 bytes (IPv4 carried as ::ffff:a.b.c.d), or nothing for a text that is none.
std::optional<Bytes> parse(std::string_view address) {
    std::string text(address.substr(0, address.find('%')));  // no zone: fe80::1%eth0
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    Bytes bytes{};
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        bytes[10] = 0xFF;
        bytes[11] = 0xFF;
        std::copy_n(reinterpret_cast<const unsigned char*>(&v4.s_addr), 4, bytes.begin() + 12);
        return bytes;
    }
    if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return std::nullopt;
    return bytes;
}

bool carries_ipv4(const Bytes& bytes) {
    return std::all_of(bytes.begin(), bytes.begin() + 10, [](unsigned char b) { return b == 0; }) &&
           bytes[10] == 0xFF && bytes[11] == 0xFF;
}

// The address as plain_form writes it.
std::string shown(const Bytes& bytes) {
    char text[INET6_ADDRSTRLEN] = {};
    if (carries_ipv4(bytes)) {
        ::inet_ntop(AF_INET, bytes.data() + 12, text, sizeof text);
    } else {
        ::inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
    }
    return text;
}

}  // namespace

bool is_this_machine(std::string_view address) {
    const auto bytes = parse(address);
    if (!bytes) return false;
    return carries_ipv4(*bytes) ? (*bytes)[12] == 127 : *bytes == kLoopback;
}

std::string plain_form(std::string_view address) {
    const auto bytes = parse(address);
    return bytes ? shown(*bytes) : std::string(address);
}

bool is_among(std::string_view address, const std::vector<std::string>& configured) {
    const std::string plain = plain_form(address);
    return std::any_of(configured.begin(), configured.end(),
                       [&plain](const std::string& entry) { return plain_form(entry) == plain; });
}

std::string counted_as(std::string_view address) {
    auto bytes = parse(address);
    if (!bytes) return std::string(address);
    if (carries_ipv4(*bytes) || *bytes == kLoopback) return shown(*bytes);
    std::fill(bytes->begin() + 8, bytes->end(), 0);
    return shown(*bytes) + "/64";
}

}  // namespace base::peer_address
