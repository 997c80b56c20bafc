#pragma once

#include <optional>

#include "src/bin/morvane/json.hpp"
#include "src/keyboard.hpp"

namespace morvane::ws {

// "make" or "break", exactly; any other text, type or a missing value
// (nullptr) is no event type.
std::optional<tovarn::keyboard::KeyEventType> parse_event_type(const Json* value);

}  // namespace morvane::ws
