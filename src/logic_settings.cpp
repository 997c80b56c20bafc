#include "src/logic_settings.hpp"

#include <string_view>

#include <fmt/format.h>

#include "base/src/config_file.hpp"
#include "base/src/json_strict.hpp"
#include "base/src/quoted.hpp"

namespace tovarn::logic_settings {
namespace {

using base::json::Value;
using Kind = Value::Kind;

// The file is read as a plain JSON value (the last of duplicate keys counts);
// a key is present only when its section is an object holding it.
const Value* lookup(const Value& root, std::string_view section, std::string_view key) {
    if (!root.is_object()) return nullptr;
    const Value* s = root.find(section);
    if (s == nullptr || !s->is_object()) return nullptr;
    return s->find(key);
}

class Checker {
public:
    Checker(const std::filesystem::path& path, const Value& root) : path_(path), root_(root) {}

    // Reads one key with `accept`, which returns the complaint or nothing.
    template <typename Accept>
    bool check(std::string_view section, std::string_view key, Accept accept) {
        if (!error_.empty()) return false;
        const Value* v = lookup(root_, section, key);
        if (v == nullptr) return true;
        if (const char* complaint = accept(*v)) {
            error_ = base::config_error(
                path_, fmt::format("{} {}", base::quoted(fmt::format("{}.{}", section, key)), complaint));
            return false;
        }
        return true;
    }

    bool boolean(std::string_view section, std::string_view key, bool& out) {
        return check(section, key, [&](const Value& v) -> const char* {
            if (v.kind != Kind::Boolean) return "must be a boolean";
            out = v.boolean;
            return nullptr;
        });
    }

    bool string(std::string_view section, std::string_view key, std::string& out) {
        return check(section, key, [&](const Value& v) -> const char* {
            if (v.kind != Kind::String) return "must be a string";
            out = v.text;
            return nullptr;
        });
    }

    // A whole number from 0 to `max`.
    template <typename Int>
    bool whole(std::string_view section, std::string_view key, std::uint64_t max, Int& out) {
        return check(section, key, [&](const Value& v) -> const char* {
            // Digits beyond 64 bits are still a whole number, only a large one.
            const bool beyond_64_bits = v.kind == Kind::Float && v.written_whole && v.number > 0;
            if (beyond_64_bits) return "is too large";
            if (v.kind != Kind::Integer || v.negative) return "must be a non-negative integer";
            if (v.magnitude > max) return "is too large";
            out = static_cast<Int>(v.magnitude);
            return nullptr;
        });
    }

    const std::string& error() const { return error_; }

private:
    const std::filesystem::path& path_;
    const Value& root_;
    std::string error_;
};

}  // namespace

base::Result<LogicSettings, LogicSettingsError> LogicSettings::load(const std::filesystem::path& path) {
    auto parsed = base::read_json_file(path);
    if (!parsed) {
        if (parsed.error().not_found) return LogicSettings{};
        return base::fail(LogicSettingsError{parsed.error().message});
    }
    const Value& root = *parsed;
    LogicSettings s;
    Checker c(path, root);
    c.boolean("receipt_distribution", "legacy_auto_paper", s.legacy_auto_paper);
    c.whole("amount_entry", "decimal_places", 255, s.decimal_places);
    c.string("product_lookup", "endpoint", s.product_lookup.endpoint);
    c.string("value_documents", "endpoint", s.value_documents.endpoint);
    if (const Value* key = lookup(root, "value_documents", "key"); key && key->kind == Kind::String) {
        s.value_documents.key = key->text;
    }
    c.check("key_sound", "volume", [&](const Value& v) -> const char* {
        const bool number = v.kind == Kind::Integer || v.kind == Kind::Float;
        if (!number || !(v.number >= 0.0 && v.number <= 1.0)) return "must be 0.0-1.0";
        s.key_sound_volume = v.number;
        return nullptr;
    });
    c.boolean("key_sound", "click", s.key_sound_click);
    c.boolean("key_sound", "error", s.key_sound_error);
    c.boolean("change_fund", "carry_over", s.change_fund_carry_over);
    std::uint16_t service_code = 0;
    if (lookup(root, "skvfs_export", "service_code") && c.whole("skvfs_export", "service_code", 9999, service_code))
        s.service_code = service_code;
    if (!c.error().empty()) return base::fail(LogicSettingsError{c.error()});
    return s;
}

}  // namespace tovarn::logic_settings
