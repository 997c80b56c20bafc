#include "src/bin/morvane/ws_message.hpp"

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "base/src/json_plain.hpp"

namespace morvane::ws {
namespace {

const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::int64_t> integer(const Json* payload, const char* key) {
    const Json* value = payload == nullptr ? nullptr : member(*payload, key);
    return value == nullptr ? std::nullopt : base::json::as_i64(*value);
}

}  // namespace

std::optional<tovarn::keyboard::KeyEventType> parse_event_type(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    if (text == "make") return tovarn::keyboard::KeyEventType::Make;
    if (text == "break") return tovarn::keyboard::KeyEventType::Break;
    return std::nullopt;
}

BrowserMessage parse_browser_message(const Json& message) {
    const Json* type = member(message, "type");
    if (type == nullptr || !type->is_string()) return Ignored{};
    const auto& name = type->get_ref<const std::string&>();
    const Json* payload = member(message, "payload");
    if (name == "key_press") {
        const auto scancode = integer(payload, "scancode");
        if (!scancode) return Incomplete{"key_press message missing payload.scancode"};
        const auto event_type = parse_event_type(member(*payload, "event_type"));
        if (!event_type) return Incomplete{"key_press message missing or invalid payload.event_type"};
        const Json* caps = member(*payload, "caps_lock");
        return TillCommand::Request(TillCommand::KeyPress{
            .scancode = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*scancode)),
            .event_type = *event_type,
            .caps_lock = caps != nullptr && caps->is_boolean() && caps->get<bool>(),
        });
    }
    if (name == "select_tab") {
        const auto tab = integer(payload, "tab_index");
        if (!tab) return Incomplete{"select_tab message missing payload.tab_index"};
        return TillCommand::Request(TillCommand::SelectTab{*tab});
    }
    if (name == "select_line") {
        const auto row = integer(payload, "row_id");
        if (!row) return Incomplete{"select_line message missing payload.row_id"};
        return TillCommand::Request(TillCommand::SelectLine{*row});
    }
    return Ignored{};
}

std::string log_excerpt(std::string_view message) {
    if (message.size() <= kLogExcerptBytes) return std::string(message);
    std::size_t end = kLogExcerptBytes;
    // Back to the start of the character that the cut would split (a
    // character has at most three continuation bytes).
    while (end > kLogExcerptBytes - 3 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80) --end;
    return fmt::format("{} ... ({} byte)", message.substr(0, end), message.size());
}

}  // namespace morvane::ws
