#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pellico/src/receipt_layout_types.hpp"

// Helpers of the character-printer tests: layouts written as the till writes
// them, and bytes shown in hexadecimal so that a failure shows where they part.
namespace pellico_test {

inline std::string hex_bytes(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string as_string(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A layout of these rows (a JSON array's inside) and footer lines.
inline pellico::receipt_layout_types::ReceiptLayout layout_of(const std::string& rows,
                                                             const std::string& footer = "") {
    auto layout = pellico::receipt_layout_types::from_json_text(R"({"receipt_width":"80mm","rows":[)" + rows +
                                                                R"(],"footer":[)" + footer + "]}");
    EXPECT_TRUE(layout) << layout.error().message;
    return layout ? *layout : pellico::receipt_layout_types::ReceiptLayout{};
}

}  // namespace pellico_test
