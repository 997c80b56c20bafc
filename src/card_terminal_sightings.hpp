#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The record of the card terminals that made contact with the till
// (card_terminals_seen.json), which the setup program lists: {"sightings":
// {"{kind}:{address}": {"kind", "address", "detail", "seen"}}}, members in the
// order their terminals were first seen, "seen" the local time of the last
// contact as "%Y-%m-%d %H:%M".
namespace tovarn::card_terminal_sightings {

// Remembers the file that contacts are recorded in. Only the first call of a
// process takes effect.
void set_path(const std::filesystem::path& path);

// The file keeps at most this many terminals: a contact from a new one
// drops the one seen longest ago.
inline constexpr std::size_t kMaxTerminals = 64;
// Each text of a sighting is cut to this many characters.
inline constexpr std::size_t kMaxFieldCharacters = 120;

// Records one contact in the file of set_path, replacing the terminal's
// earlier sighting in its place; `address` names the terminal, so it holds
// no port a connection happened to come from. Never fails: without a path,
// or when the file cannot be written, the sighting is simply not kept. Safe
// from any thread.
void record(std::string_view kind, std::string_view address, std::string_view detail);

// The "sightings" object of the file, in file order; empty when the file
// cannot be read, is not JSON or has none.
nlohmann::ordered_json load_map(const std::filesystem::path& path);

// The sightings newest first (by "seen"; those without one last, in file order).
std::vector<nlohmann::ordered_json> load(const std::filesystem::path& path);

// The clock whose local time `record` writes as "seen" (the system's unless
// replaced), so that tests can set the time.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
void set_clock(WallClock clock);

}  // namespace tovarn::card_terminal_sightings
