#include "base/src/json_record.hpp"

#include <fmt/format.h>

namespace base::json {
namespace {

// Readers peek at arrays and objects without consuming them, so errors about
// those stand before them; scalars are read first and their errors stand after.
Position error_position(const Value& v) {
    return v.kind == Value::Kind::Array || v.kind == Value::Kind::Object ? v.before : v.after;
}

}  // namespace

std::string invalid_type(const Value& found, std::string_view expected) {
    return at(fmt::format("invalid type: {}, expected {}", describe(found), expected), error_position(found));
}

std::string invalid_value(const Value& found, std::string_view expected) {
    return at(fmt::format("invalid value: {}, expected {}", describe(found), expected), error_position(found));
}

std::string unknown_variant(const Value& found, std::initializer_list<std::string_view> variants) {
    std::string expected;
    if (variants.size() == 0) {
        expected = "there are no variants";
    } else if (variants.size() == 1) {
        expected = fmt::format("expected `{}`", *variants.begin());
    } else if (variants.size() == 2) {
        expected = fmt::format("expected `{}` or `{}`", *variants.begin(), *(variants.begin() + 1));
    } else {
        expected = "expected one of ";
        bool first = true;
        for (const auto name : variants) {
            expected += fmt::format("{}`{}`", first ? "" : ", ", name);
            first = false;
        }
    }
    return at(fmt::format("unknown variant `{}`, {}", found.text, expected), error_position(found));
}

Read read_json(const Value& v, bool& out) {
    if (v.kind != Value::Kind::Boolean) return fail(invalid_type(v, "a boolean"));
    out = v.boolean;
    return {};
}

Read read_json(const Value& v, std::string& out) {
    if (v.kind != Value::Kind::String) return fail(invalid_type(v, "a string"));
    out = v.text;
    return {};
}

Read read_json(const Value& v, double& out) {
    if (v.kind != Value::Kind::Integer && v.kind != Value::Kind::Float) return fail(invalid_type(v, "f64"));
    out = v.number;
    return {};
}

Read Record::finish() {
    if (!v_.is_object()) return fail(invalid_type(v_, fmt::format("struct {}", name_)));
    for (const auto& member : v_.members) {
        for (auto& f : fields_) {
            if (f.key != member.key) continue;
            if (f.seen) return fail(at(fmt::format("duplicate field `{}`", f.key), member.key_after));
            f.seen = true;
            if (auto r = f.read(member.value); !r) return r;
            break;
        }
    }
    for (const auto& f : fields_) {
        if (f.required && !f.seen) return fail(at(fmt::format("missing field `{}`", f.key), v_.after));
    }
    return {};
}

}  // namespace base::json
