#include "src/journal_fields.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <simdjson.h>

#include "base/src/json_plain.hpp"
#include "src/journal_compact_line.hpp"

namespace tovarn::journal_fields {

using Json = nlohmann::json;
using Kind = Fields::Value::Kind;

namespace {

// Checked at full width, so that 4294967297 is not taken as 1.
std::optional<std::int32_t> narrow32(std::optional<std::int64_t> v) {
    if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*v);
}

Fields::Value value_of(const Json& v) {
    Fields::Value value;
    if (v.is_boolean()) {
        value.kind = Kind::Boolean;
        value.boolean = v.get<bool>();
    } else if (v.is_number_unsigned()) {
        value.kind = Kind::Unsigned;
        value.unsigned_integer = v.get<std::uint64_t>();
    } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
        // -0 is a signed integer to nlohmann: it reads as 0 all the same.
        value.kind = Kind::Unsigned;
        value.unsigned_integer = 0;
    } else if (v.is_number_integer()) {
        value.kind = Kind::Signed;
        value.signed_integer = v.get<std::int64_t>();
    } else if (v.is_number_float()) {
        value.kind = Kind::Float;
        value.floating = v.get<double>();
    } else if (v.is_string()) {
        value.kind = Kind::Text;
        value.text = v.get_ref<const std::string&>();
    }
    return value;
}

Fields::Value value_of(simdjson::dom::element v) {
    Fields::Value value;
    switch (v.type()) {
        case simdjson::dom::element_type::BOOL:
            value.kind = Kind::Boolean;
            value.boolean = v.get_bool().value_unsafe();
            break;
        case simdjson::dom::element_type::INT64:
            // As for nlohmann, a non-negative integer is unsigned.
            value.signed_integer = v.get_int64().value_unsafe();
            value.kind = value.signed_integer < 0 ? Kind::Signed : Kind::Unsigned;
            if (value.kind == Kind::Unsigned) {
                value.unsigned_integer = static_cast<std::uint64_t>(value.signed_integer);
                value.signed_integer = 0;
            }
            break;
        case simdjson::dom::element_type::UINT64:
            value.kind = Kind::Unsigned;
            value.unsigned_integer = v.get_uint64().value_unsafe();
            break;
        case simdjson::dom::element_type::DOUBLE:
            value.kind = Kind::Float;
            value.floating = v.get_double().value_unsafe();
            break;
        case simdjson::dom::element_type::STRING:
            value.kind = Kind::Text;
            value.text = v.get_string().value_unsafe();
            break;
        default:
            break;
    }
    return value;
}

void set_members(const Json& value, Fields& fields) {
    if (!value.is_object()) return;
    for (const auto& [key, member] : value.items()) fields.add(key) = value_of(member);
}

template <typename Object>
LineAdded line_added_of(const Object& e) {
    LineAdded added;
    receipt::ReceiptLine& line = added.line;
    line.product_group_number = integer32(e, "product_group_number").value_or(0);
    if (const auto event_id = integer(e, "event_id"); event_id && *event_id >= 0) {
        line.event_id = static_cast<std::uint64_t>(*event_id);
    }
    line.amount_minor = integer(e, "amount_minor").value_or(0);
    line.quantity = integer32(e, "quantity").value_or(1);
    line.unit_price_minor = integer(e, "unit_price_minor").value_or(line.amount_minor);
    line.weight_milli = integer(e, "weight_milli");
    added.vat_rate = number(e, "vat_rate");
    added.name = text(e, "product_group_name");
    line.sku = text(e, "sku");
    added.is_service = boolean(e, "is_service");
    return added;
}

}  // namespace

const Fields::Value* Fields::find_among_all(std::string_view key) const {
    for (auto member = members_.rbegin(); member != members_.rend(); ++member) {
        if (member->first == key) return &member->second;
    }
    return nullptr;
}

bool Fields::operator==(const Fields& other) const {
    // Each side's keys read the same values from the other side.
    const auto within = [](const Fields& some, const Fields& all) {
        return std::all_of(some.members_.begin(), some.members_.end(), [&](const auto& member) {
            const Value* theirs = all.find(member.first);
            return theirs && *theirs == *some.find(member.first);
        });
    };
    return within(*this, other) && within(other, *this);
}

Fields fields_of(const Json& value) {
    Fields fields;
    set_members(value, fields);
    return fields;
}

struct LineReader::Parser {
    simdjson::dom::parser dom;
};

LineReader::LineReader() : parser_(std::make_unique<Parser>()) {}
LineReader::~LineReader() = default;

const Fields* LineReader::read(std::string_view line) {
    fields_.clear();
    // Nearly every line is one the journal wrote itself, read here in one pass.
    if (read_compact_line(line, fields_)) return &fields_;
    fields_.clear();
    // Lines with escapes, rare in a journal, go to nlohmann, so that how
    // they are decoded stays exactly what it always was.
    if (std::memchr(line.data(), '\\', line.size()) == nullptr) {
        simdjson::dom::element root;
        if (parser_->dom.parse(line.data(), line.size()).get(root) == simdjson::SUCCESS) {
            simdjson::dom::object object;
            if (root.get_object().get(object) == simdjson::SUCCESS) {
                for (const auto member : object) fields_.add(member.key) = value_of(member.value);
            }
            return &fields_;
        }
    }
    fallback_ = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (fallback_.is_discarded()) return nullptr;
    set_members(fallback_, fields_);
    return &fields_;
}

const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::int64_t> integer(const Json& object, const char* key) {
    const Json* v = member(object, key);
    return v ? base::json::as_i64(*v) : std::nullopt;
}

std::optional<std::int32_t> integer32(const Json& object, const char* key) {
    return narrow32(integer(object, key));
}

std::optional<std::string> text(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> boolean(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (v == nullptr || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<double> number(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

LineAdded read_line_added(const Json& e) {
    return line_added_of(e);
}

LineAdded read_line_added(const Fields& e) {
    return line_added_of(e);
}

}  // namespace tovarn::journal_fields
