#pragma once

#include <cstdint>
#include <string_view>

namespace tovarn::keyboard {

// What happened to the key: pressed (Make) or released (Break). The numbers
// are those the key event carries.
enum class KeyEventType : std::uint8_t { Make = 0, Break = 1 };

// The event type as diagnostic output writes it: "Make" or "Break".
constexpr std::string_view to_string(KeyEventType type) {
    return type == KeyEventType::Make ? "Make" : "Break";
}

}  // namespace tovarn::keyboard
