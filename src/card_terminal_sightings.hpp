#pragma once

#include <filesystem>

// The record of the card terminals that made contact with the till
// (card_terminals_seen.json), which the setup program lists.
namespace tovarn::card_terminal_sightings {

// Remembers the file that contacts are recorded in. Only the first call of a
// process takes effect.
void set_path(const std::filesystem::path& path);

}  // namespace tovarn::card_terminal_sightings
