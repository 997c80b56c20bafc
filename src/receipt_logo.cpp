#include "src/receipt_logo.hpp"

#include <fmt/format.h>

#include "base/src/config_file.hpp"
#include "base/src/quoted.hpp"

namespace tovarn::receipt_logo {

using base::json::Value;

bool is_valid_asset_id(std::string_view id) {
    if (id.empty() || id.size() > 32) return false;
    for (const char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The file is edited by hand: a key of the wrong JSON type counts as absent,
// only a value of the right type that makes no sense is an error.
base::Result<ReceiptLogoConfig, ReceiptLogoConfigError> ReceiptLogoConfig::load(
    const std::filesystem::path& path) {
    auto root = base::read_json_file(path);
    if (!root) {
        if (root.error().not_found) return ReceiptLogoConfig{};
        return base::fail(ReceiptLogoConfigError{std::move(root).error().message});
    }
    const auto problem = [&path](std::string_view message) {
        return base::fail(ReceiptLogoConfigError{base::config_error(path, message)});
    };
    const auto member = [&root](std::string_view name) {
        return root->is_object() ? root->find(name) : nullptr;
    };
    const auto is = [](const Value* v, Value::Kind kind) { return v && v->kind == kind; };

    ReceiptLogoConfig logo;
    if (const auto* v = member("enabled"); is(v, Value::Kind::Boolean)) logo.enabled = v->boolean;
    if (const auto* v = member("source"); is(v, Value::Kind::String)) logo.source = v->text;
    if (!is_valid_asset_id(logo.source)) {
        return problem(
            fmt::format("\"source\" must be 1-32 characters of a-z, 0-9, '_' or '-' "
                        "(it names a stored printer asset, not a file), got {}",
                        base::quoted(logo.source)));
    }
    if (const auto* v = member("align"); is(v, Value::Kind::String)) {
        const auto align = receipt_layout::align_from_name(v->text);
        if (!align) {
            return problem(fmt::format("unknown align {} - expected \"left\", \"center\" or \"right\"",
                                       base::quoted(v->text)));
        }
        logo.align = *align;
    }
    if (const auto* v = member("width_percent"); is(v, Value::Kind::Integer) || is(v, Value::Kind::Float)) {
        logo.width_percent = v->number;
    }
    if (!(logo.width_percent > 0 && logo.width_percent <= 100)) {
        return problem(fmt::format("\"width_percent\" must be greater than 0 and at most 100, got {}",
                                   logo.width_percent));
    }
    return logo;
}

}  // namespace tovarn::receipt_logo
