#include "src/bin/morvane/ws_message.hpp"

namespace morvane::ws {

std::optional<tovarn::keyboard::KeyEventType> parse_event_type(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    if (text == "make") return tovarn::keyboard::KeyEventType::Make;
    if (text == "break") return tovarn::keyboard::KeyEventType::Break;
    return std::nullopt;
}

}  // namespace morvane::ws
