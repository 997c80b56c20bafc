#include "src/product.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/src/json_plain.hpp"
#include "base/src/quoted.hpp"
#include "base/src/utf8.hpp"
#include "src/money.hpp"

namespace tovarn::product {
namespace {

using base::json::Value;
using Kind = Value::Kind;

const Value* member(const Value& object, std::string_view key) {
    return object.is_object() ? object.find(key) : nullptr;
}

const std::string* string_member(const Value& object, std::string_view key) {
    const Value* v = member(object, key);
    return v != nullptr && v->kind == Kind::String ? &v->text : nullptr;
}

std::optional<std::int64_t> int64_member(const Value& object, std::string_view key) {
    const Value* v = member(object, key);
    return v != nullptr ? v->int64() : std::nullopt;
}

std::optional<double> number_member(const Value& object, std::string_view key) {
    const Value* v = member(object, key);
    return v != nullptr && v->is_number() ? std::optional(v->number) : std::nullopt;
}

bool is_sku_character(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'.' ||
           c == U'_' || c == U'-';
}

ProductLookupError no_registry() { return ProductLookupError{"No product registry configured"}; }

}  // namespace

base::Result<Product, std::string> json_to_product(const Value& value) {
    const auto fail = [](const char* message) { return base::fail(std::string(message)); };
    Product p;

    const std::string* sku = string_member(value, "sku");
    if (sku == nullptr) return fail("each product needs a string \"sku\"");
    p.sku = *sku;

    // Checked at the width of the field, so 4294967297 does not pass as group 1.
    const auto group = int64_member(value, "product_group_number");
    if (!group || *group < INT32_MIN || *group > INT32_MAX) {
        return fail("each product needs an integer \"product_group_number\"");
    }
    p.product_group_number = static_cast<std::int32_t>(*group);

    const std::string* name = string_member(value, "name");
    if (name == nullptr) return fail("each product needs a string \"name\"");
    p.name = *name;

    const auto sale = int64_member(value, "sale_price_minor");
    if (!sale) return fail("each product needs an integer \"sale_price_minor\"");
    p.sale_price_minor = *sale;

    p.margin_percent = number_member(value, "margin_percent").value_or(30.0);

    if (const auto purchase = int64_member(value, "purchase_price_minor")) {
        p.purchase_price_minor = *purchase;
    } else if (p.margin_percent == -100.0) {
        // The margin would divide by zero: no purchase price follows from it.
        return fail("\"purchase_price_minor\" is needed when margin_percent is -100");
    } else {
        p.purchase_price_minor = money::purchase_price_from_margin(p.sale_price_minor, p.margin_percent);
    }

    p.vat_rate = number_member(value, "vat_rate").value_or(std::numeric_limits<double>::quiet_NaN());

    const Value* discountable = member(value, "discountable");
    p.discountable = discountable == nullptr || discountable->kind != Kind::Boolean || discountable->boolean;

    if (const Value* barcodes = member(value, "barcodes")) {
        if (barcodes->kind != Kind::Array) return fail("\"barcodes\" must be an array of strings");
        for (const Value& barcode : barcodes->items) {
            if (barcode.kind != Kind::String) return fail("each barcode must be a string");
            p.barcodes.push_back(barcode.text);
        }
    }
    return p;
}

nlohmann::ordered_json product_to_json(const Product& product) {
    nlohmann::ordered_json json;
    json["sku"] = product.sku;
    json["product_group_number"] = product.product_group_number;
    json["name"] = product.name;
    json["sale_price_minor"] = product.sale_price_minor;
    json["purchase_price_minor"] = product.purchase_price_minor;
    json["margin_percent"] = base::json::finite_or_null(product.margin_percent);
    json["vat_rate"] = base::json::finite_or_null(product.vat_rate);
    json["discountable"] = product.discountable;
    json["barcodes"] = product.barcodes;
    return json;
}

base::Result<void, std::string> Product::validate() const {
    const auto fail = [](std::string message) { return base::fail(std::move(message)); };

    const std::string_view trimmed = base::utf8::trim(sku);
    if (trimmed.empty()) return fail("sku must not be empty");
    const std::u32string characters = base::utf8::code_points(trimmed);
    if (characters.size() > kMaxSkuLength) {
        return fail(fmt::format("sku must be at most {} characters, got {}", kMaxSkuLength, characters.size()));
    }
    if (!std::all_of(characters.begin(), characters.end(), is_sku_character)) {
        return fail(fmt::format("sku {} may only contain letters, digits, '.', '_' and '-'", base::quoted(trimmed)));
    }
    if (base::utf8::is_blank(name)) return fail("name must not be empty");
    if (sale_price_minor < 0) return fail("sale_price_minor must not be negative");
    if (purchase_price_minor < 0) return fail("purchase_price_minor must not be negative");
    if (!std::isfinite(vat_rate) || vat_rate < 0) return fail("vat_rate must be a non-negative number");
    if (!std::isfinite(margin_percent)) return fail("margin_percent must be a number");
    for (auto barcode = barcodes.begin(); barcode != barcodes.end(); ++barcode) {
        if (base::utf8::is_blank(*barcode)) return fail("a barcode must not be empty");
        if (std::find(barcodes.begin(), barcode, *barcode) != barcode) {
            return fail(fmt::format("barcode {} is listed more than once on this product", base::quoted(*barcode)));
        }
    }
    return {};
}

LookupResult<std::optional<Product>> NoProductLookup::find_by_barcode(std::string_view) const {
    return std::optional<Product>();
}

LookupResult<std::optional<Product>> NoProductLookup::find_by_sku(std::string_view) const {
    return std::optional<Product>();
}

LookupResult<std::vector<Product>> NoProductLookup::list() const { return std::vector<Product>(); }

LookupResult<void> NoProductLookup::create(const Product&) const { return base::fail(no_registry()); }

LookupResult<void> NoProductLookup::update(const Product&) const { return base::fail(no_registry()); }

LookupResult<void> NoProductLookup::delete_(std::string_view) const { return base::fail(no_registry()); }

}  // namespace tovarn::product
