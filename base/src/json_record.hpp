#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/src/json_strict.hpp"
#include "base/src/result.hpp"

// Record mode: a JSON object read into a record field by field, in file order,
// refusing what a typed reader refuses (wrong types, integers out of range,
// keys given twice, required keys missing). Messages name the problem the way
// users of these files know them: "missing field `legalName` at line 3 column 1".
namespace base::json {

using Read = Result<void, std::string>;

std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_value(const Value& found, std::string_view expected);
// "unknown variant `x`, expected one of `a`, `b`, `c`" with the value's position.
std::string unknown_variant(const Value& found, std::initializer_list<std::string_view> variants);

Read read_json(const Value& v, bool& out);
Read read_json(const Value& v, std::string& out);
Read read_json(const Value& v, double& out);

// Integers are checked against the target's full range before any narrowing.
template <typename Int>
    requires std::is_integral_v<Int> && (!std::is_same_v<Int, bool>)
Read read_json(const Value& v, Int& out) {
    constexpr bool is_signed = std::is_signed_v<Int>;
    // (appended rather than concatenated: GCC 12 at -O2 warns falsely on `"i" + to_string`)
    std::string name(1, is_signed ? 'i' : 'u');
    name += std::to_string(sizeof(Int) * 8);
    if (v.kind != Value::Kind::Integer) return fail(invalid_type(v, name));
    if (v.negative) {
        const std::uint64_t limit = is_signed ? std::uint64_t(std::numeric_limits<Int>::max()) + 1 : 0;
        if (v.magnitude > limit) return fail(invalid_value(v, name));
        out = static_cast<Int>(0 - static_cast<std::int64_t>(v.magnitude - 1) - 1);
    } else {
        if (v.magnitude > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
            return fail(invalid_value(v, name));
        }
        out = static_cast<Int>(v.magnitude);
    }
    return {};
}

// Null reads as no value; anything else as the inner type.
template <typename T>
Read read_json(const Value& v, std::optional<T>& out) {
    if (v.kind == Value::Kind::Null) {
        out.reset();
        return {};
    }
    T inner{};
    if (auto r = read_json(v, inner); !r) return r;
    out = std::move(inner);
    return {};
}

template <typename T>
Read read_json(const Value& v, std::vector<T>& out) {
    if (v.kind != Value::Kind::Array) return fail(invalid_type(v, "a sequence"));
    std::vector<T> items;
    items.reserve(v.items.size());
    for (const auto& item : v.items) {
        T inner{};
        if (auto r = read_json(item, inner); !r) return r;
        items.push_back(std::move(inner));
    }
    out = std::move(items);
    return {};
}

// Reads one object into a record. Fields are declared first, then `finish`
// walks the members in file order; keys that are not fields are passed over.
//
//     return Record(v, "PostalAddress")
//         .field("streetAddress", a.streetAddress)
//         .required("legalName", o.legalName)
//         .finish();
class Record {
public:
    Record(const Value& v, std::string_view struct_name) : v_(v), name_(struct_name) {}

    // A field that keeps the value it has when the key is missing.
    template <typename T>
    Record& field(std::string_view key, T& out) {
        return add(key, false, [&out](const Value& v) { return read_json(v, out); });
    }
    // A field whose absence is an error ("missing field `key`").
    template <typename T>
    Record& required(std::string_view key, T& out) {
        return add(key, true, [&out](const Value& v) { return read_json(v, out); });
    }
    // A field read by a function of its own.
    Record& custom(std::string_view key, bool is_required, std::function<Read(const Value&)> read) {
        return add(key, is_required, std::move(read));
    }

    Read finish();

private:
    struct Field {
        std::string_view key;
        bool required;
        std::function<Read(const Value&)> read;
        bool seen = false;
    };

    Record& add(std::string_view key, bool is_required, std::function<Read(const Value&)> read) {
        fields_.push_back(Field{key, is_required, std::move(read)});
        return *this;
    }

    const Value& v_;
    std::string_view name_;
    std::vector<Field> fields_;
};

}  // namespace base::json
