#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "src/bin/morvane/json.hpp"
#include "src/bin/morvane/till_command.hpp"
#include "src/keyboard.hpp"

namespace morvane::ws {

// "make" or "break", exactly; any other text, type or a missing value
// (nullptr) is no event type.
std::optional<tovarn::keyboard::KeyEventType> parse_event_type(const Json* value);

// A browser message that asks for nothing: its "type" is missing, not a
// text, or none the till knows.
struct Ignored {};

// A message of a known type without the payload it needs; `problem` is the
// log line's start, such as "key_press message missing payload.scancode".
struct Incomplete {
    std::string_view problem;
};

using BrowserMessage = std::variant<TillCommand::Request, Ignored, Incomplete>;

// The till command a parsed browser message asks for. Integers must be JSON
// numbers without fraction or exponent within 64 signed bits; a scancode is
// their low 32 bits; caps_lock counts only as the boolean true.
BrowserMessage parse_browser_message(const Json& message);

// What a log line shows of a browser's message: all of a message of up to
// kLogExcerptBytes; of a longer one its start, cut before a character that
// would not fit, then " ... (N byte)" with its whole length.
inline constexpr std::size_t kLogExcerptBytes = 200;
std::string log_excerpt(std::string_view message);

}  // namespace morvane::ws
