#include "src/extended_product_groups.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "base/src/config_file.hpp"

namespace tovarn::extended_product_groups {
namespace {

using base::json::Value;
using Kind = Value::Kind;
using product_group::ProductGroup;

std::optional<std::int64_t> as_int64(const Value* v) { return v != nullptr ? v->int64() : std::nullopt; }

bool is_number(const Value* v) { return v != nullptr && v->is_number(); }

// A JSON integer as written, including those beyond 64 signed bits.
std::string integer_text(const Value& v) { return fmt::format("{}{}", v.negative ? "-" : "", v.magnitude); }

struct Rate {
    double fraction;
    std::int32_t index;
};

// The group's VAT rate: by table row, else as a fraction, else table row 1.
base::Result<Rate, std::string> rate_of(const Value& element, std::int64_t number, const vat_rates::VatRates& table) {
    if (const Value* index = element.find("vat_rate_index"); index != nullptr && index->kind == Kind::Integer) {
        // The full-width check first, so a huge index never wraps onto a real row.
        const bool fits = !index->negative && index->magnitude <= static_cast<std::uint64_t>(INT32_MAX);
        const auto as_i32 = fits ? static_cast<std::int32_t>(index->magnitude) : 0;
        const auto fraction = fits ? table.fraction_for_index(as_i32) : std::nullopt;
        if (!fraction) {
            return base::fail(fmt::format("group {}'s vat_rate_index {} is not a row in vat_rates.json", number,
                                          integer_text(*index)));
        }
        return Rate{*fraction, as_i32};
    }
    if (const Value* fraction = element.find("vat_rate"); is_number(fraction)) return Rate{fraction->number, 0};
    return Rate{table.fraction_for_index(1).value_or(0.25), 1};
}

}  // namespace

base::Result<std::vector<ProductGroup>, ExtendedProductGroupsError> load(const std::filesystem::path& path,
                                                                         const vat_rates::VatRates& rates) {
    auto parsed = base::read_json_file(path);
    if (!parsed) {
        if (parsed.error().not_found) return std::vector<ProductGroup>{};
        return base::fail(ExtendedProductGroupsError{parsed.error().message});
    }
    const auto error = [&](std::string_view message) {
        return base::fail(ExtendedProductGroupsError{base::config_error(path, message)});
    };

    const Value* groups = parsed->is_object() ? parsed->find("groups") : nullptr;
    if (groups == nullptr || groups->kind != Kind::Array) return error("missing or non-array \"groups\"");

    std::vector<ProductGroup> loaded;
    // Numbers seen so far at their full width: a number beyond 32 bits must
    // neither pass as another group's number nor hide a duplicate.
    std::vector<std::int64_t> seen;
    for (const Value& element : groups->items) {
        const auto number = element.is_object() ? as_int64(element.find("number")) : std::nullopt;
        if (!number) return error("each group needs an integer \"number\"");
        if (std::find(seen.begin(), seen.end(), *number) != seen.end()) {
            return error(fmt::format("duplicate product group number {}", *number));
        }
        seen.push_back(*number);

        const Value* name = element.find("name");
        if (name == nullptr || name->kind != Kind::String) return error("each group needs a string \"name\"");

        auto rate = rate_of(element, *number, rates);
        if (!rate) return error(rate.error());

        const Value* is_service = element.find("is_service");
        const Value* margin = element.find("margin_percent");
        const Value* discountable = element.find("discountable");
        const Value* concept_key = element.find("concept");

        auto group = ProductGroup::with_options(*number, name->text,
                                                as_int64(element.find("default_price_minor")).value_or(0),
                                                is_service != nullptr && is_service->kind == Kind::Boolean &&
                                                    is_service->boolean,
                                                rate->fraction);
        if (!group) return error(group.error());
        group->margin_percent = is_number(margin) ? margin->number : 30.0;
        group->vat_rate_index = rate->index;
        group->discountable = discountable == nullptr || discountable->kind != Kind::Boolean || discountable->boolean;
        group->concept_ = concept_key != nullptr && concept_key->kind == Kind::String ? concept_key->text : std::string();
        loaded.push_back(std::move(group).value());
    }
    return loaded;
}

}  // namespace tovarn::extended_product_groups
