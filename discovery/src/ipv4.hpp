#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

namespace discovery {

// An IPv4 address as its four octets, the first most significant, so that the
// natural order of the octets is the numeric order of the addresses.
struct Ipv4 {
    std::array<std::uint8_t, 4> octets{};

    // Dotted form, "198.18.5.17".
    std::string to_string() const;
    // In host order, for the socket calls.
    std::uint32_t to_uint() const;
    static Ipv4 from_uint(std::uint32_t host_order);

    bool is_loopback() const { return octets[0] == 127; }

    auto operator<=>(const Ipv4&) const = default;
};

}  // namespace discovery
