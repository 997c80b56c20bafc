#pragma once

#include <string>
#include <string_view>

#include "discovery/src/dns_message.hpp"

namespace discovery_test {

// Bytes written as hexadecimal digits; blanks between them are ignored.
inline std::string from_hex(std::string_view hex) {
    std::string bytes;
    int high = -1;
    for (const char c : hex) {
        if (c == ' ') continue;
        const int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (digit < 0) return "bad hex";
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<char>(high * 16 + digit));
            high = -1;
        }
    }
    return bytes;
}

inline discovery::dns::Name name(std::string_view dotted) {
    return *discovery::dns::Name::parse(dotted);
}

}  // namespace discovery_test
