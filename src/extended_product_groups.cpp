#include "src/extended_product_groups.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "base/src/config_file.hpp"
#include "base/src/json_plain.hpp"

namespace tovarn::extended_product_groups {
namespace {

using base::json::Value;
using Kind = Value::Kind;
using product_group::ProductGroup;

std::optional<std::int64_t> as_int64(const Value* v) { return v != nullptr ? v->int64() : std::nullopt; }

bool is_number(const Value* v) { return v != nullptr && v->is_number(); }

// The group's VAT rate: by table row, else as a fraction, else table row 1.
base::Result<VatRow, std::string> rate_of(const Value& element, std::int64_t number, const vat_rates::VatRates& table) {
    if (const Value* index = element.find("vat_rate_index"); index != nullptr && index->kind == Kind::Integer) {
        const auto row = vat_row(*index, table);
        if (!row) {
            return base::fail(fmt::format("group {}'s vat_rate_index {} is not a row in vat_rates.json", number,
                                          integer_text(*index)));
        }
        return *row;
    }
    if (const Value* fraction = element.find("vat_rate"); is_number(fraction)) return VatRow{fraction->number, 0};
    return VatRow{table.fraction_for_index(1).value_or(0.25), 1};
}

}  // namespace

std::string integer_text(const Value& integer) {
    return fmt::format("{}{}", integer.negative ? "-" : "", integer.magnitude);
}

std::optional<VatRow> vat_row(const Value& index, const vat_rates::VatRates& table) {
    const bool fits = !index.negative && index.magnitude <= static_cast<std::uint64_t>(INT32_MAX);
    if (!fits) return std::nullopt;
    const auto as_i32 = static_cast<std::int32_t>(index.magnitude);
    const auto fraction = table.fraction_for_index(as_i32);
    if (!fraction) return std::nullopt;
    return VatRow{*fraction, as_i32};
}

base::Result<ProductGroup, std::string> group_with_defaults(const Value& element, std::int64_t number,
                                                            std::string name, double vat_fraction,
                                                            std::int32_t vat_rate_index) {
    const Value* is_service = element.find("is_service");
    const Value* margin = element.find("margin_percent");
    const Value* discountable = element.find("discountable");
    const Value* concept_key = element.find("concept");

    auto group = ProductGroup::with_options(number, std::move(name),
                                            as_int64(element.find("default_price_minor")).value_or(0),
                                            is_service != nullptr && is_service->kind == Kind::Boolean &&
                                                is_service->boolean,
                                            vat_fraction);
    if (!group) return group;
    group->margin_percent = is_number(margin) ? margin->number : 30.0;
    group->vat_rate_index = vat_rate_index;
    group->discountable = discountable == nullptr || discountable->kind != Kind::Boolean || discountable->boolean;
    group->concept_ = concept_key != nullptr && concept_key->kind == Kind::String ? concept_key->text : std::string();
    return group;
}

nlohmann::ordered_json group_to_file_json(const ProductGroup& group) {
    return {
        {"number", group.number},
        {"name", group.name},
        {"vat_rate_index", group.vat_rate_index},
        {"default_price_minor", group.default_price_minor},
        {"is_service", group.is_service},
        {"margin_percent", base::json::finite_or_null(group.margin_percent)},
        {"discountable", group.discountable},
        {"concept", group.concept_},
    };
}

base::Result<void, ExtendedProductGroupsError> save(const std::filesystem::path& path,
                                                    const std::vector<ProductGroup>& groups) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ProductGroup& group : groups) list.push_back(group_to_file_json(group));
    if (auto written = base::write_json_file(path, nlohmann::ordered_json{{"groups", std::move(list)}}); !written) {
        return base::fail(ExtendedProductGroupsError{written.error().message});
    }
    return {};
}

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

        auto group = group_with_defaults(element, *number, name->text, rate->fraction, rate->index);
        if (!group) return error(group.error());
        loaded.push_back(std::move(group).value());
    }
    return loaded;
}

}  // namespace tovarn::extended_product_groups
