#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/src/result.hpp"
#include "src/data_paths.hpp"
#include "src/key_bindings.hpp"
#include "src/physical_keymap.hpp"
#include "src/till.hpp"

// Turns a data directory into the ready till, once, on the till thread.
namespace tovarn::till_startup {

// The till of the data directory, every member the constructor leaves at its
// default replaced. A till that cannot work (a settings file missing or
// broken, the counters or the journal not to be opened) is not returned:
// the reason goes to standard error, most of them followed by `hint`, and
// the process ends with status 1 at once. Progress and warnings go to
// standard output.
// `physical_keys` are the scancodes of the physical keys, checked against the
// till's other scancode blocks before the keymap is read.
till::Till build_till(const data_paths::StartupPaths& paths, std::string_view hint,
                      std::span<const std::uint32_t> physical_keys = physical_keymap::kPhysicalKeyScancodes);

// The message `build_till` would end the process with for a settings file it
// refuses before opening any store, or nothing. Touches nothing on disk, so a
// start can be refused before it creates a file in a folder that may not be
// a data directory at all.
std::optional<std::string> settings_fault(
    const data_paths::StartupPaths& paths, std::string_view hint,
    std::span<const std::uint32_t> physical_keys = physical_keymap::kPhysicalKeyScancodes);

// The first of `scancodes` that lies in another block of till scancodes (the
// digits, the decimal separator, 500 to 502 and 510 to 516), or nothing.
std::optional<std::uint32_t> colliding_physical_key(std::span<const std::uint32_t> scancodes);

// key_bindings.json, refused when a binding without modifiers would take
// over a digit key or the decimal separator. The error is a whole message
// without its line end.
base::Result<key_bindings::KeyBindings, std::string> load_key_bindings(const std::filesystem::path& path);

}  // namespace tovarn::till_startup
