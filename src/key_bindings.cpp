#include "src/key_bindings.hpp"

#include <array>

#include <fmt/format.h>

#include "base/src/config_file.hpp"
#include "base/src/json_plain.hpp"
#include "base/src/quoted.hpp"

namespace tovarn::key_bindings {
namespace {

using Json = nlohmann::ordered_json;

// In the order of BoundFunction::Value.
constexpr std::array<std::string_view, 22> kFunctionNames{
    "vgrp",        "product", "tenkey_digit", "multiply", "void_line", "card_reconciliation",
    "subtotal",    "clear",   "pay",          "pay_card", "pay_swish", "pay_invoice",
    "pay_credit",  "yes",     "no",           "x_report", "z_report",  "journal_print",
    "change_fund", "receipt", "tab_select",   "open_url",
};

// The member `key` of an object; nothing for a missing key or a value that is
// no object at all.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool is_true(const Json* value) {
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

KeyBindingsError error(std::string_view label, std::string_view message) {
    return {fmt::format("{}: {}", label, message)};
}

// How an unknown modifier is named: Some("Shift") for a string, None otherwise.
std::string describe_modifier(const Json& item) {
    if (item.is_string()) return fmt::format("Some({})", base::quoted(item.get_ref<const std::string&>()));
    return "None";
}

base::Result<KeyBinding, KeyBindingsError> read_binding(const Json& object, std::string_view label) {
    KeyBinding binding;
    const Json* scancode = member(object, "scancode");
    const auto number = scancode ? base::json::as_i64(*scancode) : std::nullopt;
    if (!number) return base::fail(error(label, "each binding needs an integer \"scancode\""));
    // The file's number is a signed 64-bit integer whose low 32 bits are the key.
    binding.scancode = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*number));

    auto modifiers = modifiers_from_json(object, label);
    if (!modifiers) return base::fail(std::move(modifiers).error());
    binding.shift = modifiers->shift;
    binding.ctrl = modifiers->ctrl;
    binding.cmd = modifiers->cmd;
    binding.caps_lock = modifiers->caps_lock;

    const Json* function = member(object, "function");
    if (function == nullptr || !function->is_string()) {
        return base::fail(error(label, "each binding needs a string \"function\""));
    }
    const auto& name = function->get_ref<const std::string&>();
    const auto bound = BoundFunction::from_json_name(name);
    if (!bound) return base::fail(error(label, fmt::format("unknown function {}", base::quoted(name))));
    binding.function = *bound;

    auto payload = payload_from_json(object, label);
    if (!payload) return base::fail(std::move(payload).error());
    binding.payload = std::move(payload).value();
    return binding;
}

}  // namespace

std::optional<BoundFunction> BoundFunction::from_json_name(std::string_view name) {
    for (std::size_t i = 0; i < kFunctionNames.size(); ++i) {
        if (kFunctionNames[i] == name) return BoundFunction(static_cast<Value>(i));
    }
    return std::nullopt;
}

base::Result<std::optional<Payload>, KeyBindingsError> payload_from_json(const Json& binding,
                                                                         std::string_view label) {
    const Json* payload = member(binding, "payload");
    if (payload == nullptr) return std::optional<Payload>();
    // A "literal" key decides the payload whatever else the object holds.
    if (const Json* literal = member(*payload, "literal")) {
        const auto value = base::json::as_i64(*literal);
        if (!value) return base::fail(error(label, "\"payload.literal\" must be an integer"));
        return std::optional<Payload>(Literal{*value});
    }
    if (is_true(member(*payload, "from_buffer"))) return std::optional<Payload>(FromBuffer{});
    if (const Json* text = member(*payload, "text")) {
        if (!text->is_string()) return base::fail(error(label, "\"payload.text\" must be a string"));
        return std::optional<Payload>(Text{text->get<std::string>()});
    }
    return base::fail(
        error(label, R"("payload" must be one of {"literal": N}, {"from_buffer": true} or {"text": "..."})"));
}

base::Result<void, KeyBindingsError> validate_payload(const Json& payload) {
    if (payload.is_null()) return {};
    auto read = payload_from_json(Json{{"payload", payload}}, "payload");
    if (!read) return base::fail(std::move(read).error());
    return {};
}

base::Result<Modifiers, KeyBindingsError> modifiers_from_json(const Json& binding, std::string_view label) {
    Modifiers m;
    // Anything but the JSON value true leaves caps lock off, without complaint.
    m.caps_lock = is_true(member(binding, "caps_lock"));
    const Json* modifiers = member(binding, "modifiers");
    if (modifiers == nullptr) return m;
    if (!modifiers->is_array()) return base::fail(error(label, "\"modifiers\" must be an array"));
    for (const auto& item : *modifiers) {
        const bool known = item.is_string() && (item == "shift" || item == "ctrl" || item == "cmd");
        if (!known) {
            return base::fail(
                error(label, fmt::format(R"(unknown modifier {} - expected one of "shift", "ctrl", "cmd")",
                                         describe_modifier(item))));
        }
        if (item == "shift") m.shift = true;
        if (item == "ctrl") m.ctrl = true;
        if (item == "cmd") m.cmd = true;
    }
    return m;
}

base::Result<KeyBindings, KeyBindingsError> KeyBindings::load(const std::filesystem::path& path) {
    auto parsed = base::read_json_file(path);
    if (!parsed) {
        if (parsed.error().not_found) return KeyBindings{};
        return base::fail(KeyBindingsError{parsed.error().message});
    }
    const Json root = base::json::to_plain(*parsed);
    const std::string label = path.string();
    const Json* list = member(root, "bindings");
    if (list == nullptr || !list->is_array()) {
        return base::fail(error(label, "missing or non-array \"bindings\""));
    }
    KeyBindings result;
    result.bindings.reserve(list->size());
    for (const auto& object : *list) {
        auto binding = read_binding(object, label);
        if (!binding) return base::fail(std::move(binding).error());
        result.bindings.push_back(std::move(binding).value());
    }
    return result;
}

const KeyBinding* KeyBindings::find(std::uint32_t scancode, const Modifiers& held) const {
    for (const auto& b : bindings) {
        if (b.scancode == scancode && b.modifiers() == held) return &b;
    }
    return nullptr;
}

}  // namespace tovarn::key_bindings
