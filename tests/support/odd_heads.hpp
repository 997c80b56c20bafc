#pragma once

#include <string>
#include <vector>

namespace testing_support {

// Header lines that a foreign page's fetch (any byte but NUL, CR and LF in a
// value) or a hostile peer may send before its Origin. A server reads every
// header after them, or refuses the request whole (400) before any route runs.
struct OddHead {
    std::string what;
    std::string lines;  // whole header lines, CR LF included
    bool obs_text;      // odd only for bytes 0x80-0xFF in a value, which every server reads
    bool refused;       // the shared header reader refuses the whole request
};

inline std::vector<OddHead> odd_heads() {
    std::string high;
    for (int b = 0x80; b <= 0xff; ++b) high += static_cast<char>(b);
    return {
        {"0xFF in a Content-Type", "Content-Type: text/plain;x=\xff\r\n", true, false},
        {"every byte 0x80-0xFF", "X-High: " + high + "\r\n", true, false},
        {"Latin-1 text", "X-Name: G\xf6ran\r\n", true, false},
        {"a control character", "X-Ctl: a\x01z\x7f\r\n", false, false},
        {"a NUL", std::string("X: a\0b\r\n", 8), false, true},
        {"a bare CR", "X: a\rY: b\r\n", false, true},
        {"a name holding 0xFF", "X-\xff: 1\r\n", false, true},
        {"a folded line", "X: 1\r\n Y: 2\r\n", false, true},
    };
}

}  // namespace testing_support
