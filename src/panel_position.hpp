#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovarn::panel_position {

// The scancode that a panel button at a fixed position sends, or nothing when
// the id names no fixed position. The match is exact: no trimming, no case
// folding, no prefixes.
std::optional<std::int32_t> derived_scancode(std::string_view id);

}  // namespace tovarn::panel_position
