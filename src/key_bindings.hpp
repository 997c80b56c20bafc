#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/src/result.hpp"

namespace tovarn::key_bindings {

// The 22 till functions a key can be bound to. The order is the numbering the
// till uses (0 to 21); the switch-friendly enum is wrapped so that the name
// lookup sits on the type.
class BoundFunction {
public:
    enum Value : std::uint8_t {
        Vgrp,
        Product,
        TenkeyDigit,
        Multiply,
        VoidLine,
        CardReconciliation,
        Subtotal,
        Clear,
        Pay,
        PayCard,
        PaySwish,
        PayInvoice,
        PayCredit,
        Yes,
        No,
        XReport,
        ZReport,
        JournalPrint,
        ChangeFund,
        Receipt,
        TabSelect,
        OpenUrl,
    };

    constexpr BoundFunction(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // The function that `"function"` names in key_bindings.json (exact,
    // case-sensitive), or nothing.
    static std::optional<BoundFunction> from_json_name(std::string_view name);

private:
    Value value_;
};

// What a bound function acts on. Which payload suits which function is the
// sale engine's question, not the reader's.
struct Literal {
    std::int64_t value = 0;
    bool operator==(const Literal&) const = default;
};
// The number the operator has keyed in.
struct FromBuffer {
    bool operator==(const FromBuffer&) const = default;
};
struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
};
using Payload = std::variant<Literal, FromBuffer, Text>;

// The modifier state a binding asks for, matched exactly.
struct Modifiers {
    bool shift = false;
    bool ctrl = false;
    bool cmd = false;
    bool caps_lock = false;
    bool operator==(const Modifiers&) const = default;
};

struct KeyBinding {
    std::uint32_t scancode = 0;
    BoundFunction function = BoundFunction::Vgrp;
    std::optional<Payload> payload;
    bool shift = false;
    bool ctrl = false;
    bool cmd = false;
    bool caps_lock = false;

    Modifiers modifiers() const { return {shift, ctrl, cmd, caps_lock}; }
};

struct KeyBindingsError {
    std::string message;  // begins with the path or label the reader was given
};

// The bindings of key_bindings.json in file order: the first one that
// matches a key is the one that counts.
struct KeyBindings {
    std::vector<KeyBinding> bindings;

    // A missing file is no error: it binds nothing. One bad binding refuses
    // the whole file.
    static base::Result<KeyBindings, KeyBindingsError> load(const std::filesystem::path& path);

    // The first binding for this scancode whose modifier flags equal `held`.
    const KeyBinding* find(std::uint32_t scancode, const Modifiers& held) const;
};

// The `"payload"` of a binding object: none when the key is absent. Messages
// begin with `label`; the setup program checks a single payload with the
// label "payload".
base::Result<std::optional<Payload>, KeyBindingsError> payload_from_json(
    const nlohmann::ordered_json& binding, std::string_view label);

// A payload an editor is about to store, checked as the till will read it:
// null (no payload) or one of the three forms. Messages begin with "payload".
base::Result<void, KeyBindingsError> validate_payload(const nlohmann::ordered_json& payload);

// The `"modifiers"` and `"caps_lock"` of a binding object. Messages begin with `label`.
base::Result<Modifiers, KeyBindingsError> modifiers_from_json(const nlohmann::ordered_json& binding,
                                                              std::string_view label);

}  // namespace tovarn::key_bindings
