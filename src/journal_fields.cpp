#include "src/journal_fields.hpp"

#include <limits>

#include "base/src/json_plain.hpp"

namespace tovarn::journal_fields {

using Json = nlohmann::json;

const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::int64_t> integer(const Json& object, const char* key) {
    const Json* v = member(object, key);
    return v ? base::json::as_i64(*v) : std::nullopt;
}

std::optional<std::int32_t> integer32(const Json& object, const char* key) {
    const auto v = integer(object, key);
    if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*v);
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

}  // namespace tovarn::journal_fields
