#pragma once

#include <concepts>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/src/json_bounded.hpp"
#include "src/till_snapshot.hpp"

namespace morvane {

// Every message to and from the browsers: a JSON object that keeps its keys
// in the order they were written.
using Json = nlohmann::ordered_json;

}  // namespace morvane

namespace morvane::json {

// The last text that the card terminal asked to show, or none when it
// cleared its display or has shown nothing yet. Set from the terminal links'
// threads, read by the till thread and the HTTP API.
class TerminalDisplay {
  public:
    void set(const std::optional<std::string>& text);
    std::optional<std::string> get() const;

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
};

extern TerminalDisplay TERMINAL_DISPLAY;

// The state message's compact text (as base::compact_json gives it): what the browser
// shows of the till after a command. `message` is what the command reported
// (a till error, say), null when none; `info` what it did that the operator
// should read, which is no error ("last_info"). Written straight from the
// snapshot, since building the message first cost more than sending it.
std::string snapshot_text(const tovarn::till::DisplaySnapshot& display,
                          const tovarn::till::CustomerDisplaySnapshot& customer,
                          const std::optional<std::string>& message,
                          const std::optional<std::string>& info = std::nullopt);

// The state message itself.
Json snapshot_to_json(const tovarn::till::DisplaySnapshot& display,
                      const tovarn::till::CustomerDisplaySnapshot& customer,
                      const std::optional<std::string>& message,
                      const std::optional<std::string>& info = std::nullopt);

template <typename Till>
concept HasSnapshots = requires(const Till& till) {
    { till.display_snapshot() } -> std::convertible_to<tovarn::till::DisplaySnapshot>;
    { till.customer_display_snapshot() } -> std::convertible_to<tovarn::till::CustomerDisplaySnapshot>;
};

template <HasSnapshots Till>
std::string snapshot_text(const Till& till, const std::optional<std::string>& message,
                          const std::optional<std::string>& info = std::nullopt) {
    return snapshot_text(till.display_snapshot(), till.customer_display_snapshot(), message, info);
}

template <HasSnapshots Till>
Json snapshot_to_json(const Till& till, const std::optional<std::string>& message,
                      const std::optional<std::string>& info = std::nullopt) {
    return snapshot_to_json(till.display_snapshot(), till.customer_display_snapshot(), message, info);
}

// "Tillgodo 123,45 - ange checksumman, tryck TILLGODO" for 12345 öre.
std::string credit_prompt(std::int64_t amount_minor);

// The message that pushes the terminal's display text (null when cleared).
Json terminal_display_message(const std::optional<std::string>& text);

// A message no browser sends: one nested deeper, or of more values (a
// browser's message is a type and a payload of a few members).
inline constexpr base::json::Bounds kMessageBounds{64, 256};

// A message from a browser or a POST body; nothing when it is not JSON, names
// a key twice or goes beyond kMessageBounds.
std::optional<Json> parse_message(std::string_view text);

}  // namespace morvane::json
