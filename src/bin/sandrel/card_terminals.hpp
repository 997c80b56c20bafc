#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

// The card terminals the settings page lists: Worldline terminals that
// announce themselves, those the till has recorded, and, on request, hosts of
// the local /24 network that take connections on a Swedbank Pay terminal's
// port.
namespace sandrel::installningar {

// {"terminals": [{"kind", "address", "url", "detail"}...], "own_address"}.
// Without `search` nothing is sent on the network.
nlohmann::ordered_json card_terminals(const std::filesystem::path& sightings_path, bool search);

}  // namespace sandrel::installningar
