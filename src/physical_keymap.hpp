#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/result.hpp"

namespace tovarn::physical_keymap {

// The physical keys of an ordinary keyboard arrive with scancodes in this
// block, apart from every other block of till scancodes.
inline constexpr std::uint32_t kFirstPhysicalKey = 600;
inline constexpr std::uint32_t kLastPhysicalKey = 638;

// Every physical key's scancode, in order.
inline constexpr auto kPhysicalKeyScancodes = [] {
    std::array<std::uint32_t, kLastPhysicalKey - kFirstPhysicalKey + 1> scancodes{};
    for (std::uint32_t i = 0; i < scancodes.size(); ++i) scancodes[i] = kFirstPhysicalKey + i;
    return scancodes;
}();

// The scancode of the physical key that a browser `KeyboardEvent.code`
// string names ("Digit0", "F1", "Numpad0", "Enter", ...), or nothing.
std::optional<std::uint32_t> code_string_to_physical_key(std::string_view code);

struct PhysicalKeymapError {
    std::string message;  // begins with the path the reader was given
};

// Which till function code each physical key stands for (web_keymap.json).
struct PhysicalKeymap {
    std::map<std::uint32_t, std::uint32_t> codes;  // physical key scancode -> function code

    // A missing file is no error: it translates nothing. One bad entry
    // refuses the whole file.
    static base::Result<PhysicalKeymap, PhysicalKeymapError> load(const std::filesystem::path& path);

    // The function code a key event carries on: the mapped one for a
    // physical key in the map, otherwise the scancode itself.
    std::uint32_t translate(std::uint32_t scancode) const;
};

}  // namespace tovarn::physical_keymap
