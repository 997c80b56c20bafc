#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

namespace base {

// A signed decimal as people write it in names and keys: an optional "+" or
// "-", then digits only (no blanks, no second sign), within T's range.
template <std::signed_integral T>
std::optional<T> parse_signed_decimal(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') return std::nullopt;
    }
    T number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

}  // namespace base
