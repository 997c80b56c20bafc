#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/src/json_strict.hpp"
#include "base/src/result.hpp"

// A product of the shop's register, its JSON form, its validation, and the
// interface behind which every register sits.
namespace tovarn::product {

struct Product {
    static constexpr std::size_t kMaxSkuLength = 20;

    std::string sku;  // stored as given; validation looks at it trimmed
    std::int32_t product_group_number = 0;
    std::string name;
    std::int64_t sale_price_minor = 0;
    std::int64_t purchase_price_minor = 0;
    double margin_percent = 30.0;
    double vat_rate = 0;  // a fraction
    bool discountable = true;
    std::vector<std::string> barcodes;

    // The first broken rule's text; changes nothing.
    base::Result<void, std::string> validate() const;

    friend bool operator==(const Product&, const Product&) = default;
};

// Reads a product object without validating it; a missing "vat_rate" gives NaN,
// which validate refuses.
base::Result<Product, std::string> json_to_product(const base::json::Value& value);
// Keys in the order of the fields; a rate or margin that is not finite is null.
nlohmann::ordered_json product_to_json(const Product& product);

struct ProductLookupError {
    std::string message;
};

template <typename T>
using LookupResult = base::Result<T, ProductLookupError>;

// A product register. Lookups match the text exactly; a product that does not
// exist is none, not an error. A register is used from one thread at a time.
class ProductLookup {
public:
    virtual ~ProductLookup() = default;

    virtual LookupResult<std::optional<Product>> find_by_barcode(std::string_view barcode) const = 0;
    virtual LookupResult<std::optional<Product>> find_by_sku(std::string_view sku) const = 0;
    virtual LookupResult<std::vector<Product>> list() const = 0;
    virtual LookupResult<void> create(const Product& product) const = 0;
    virtual LookupResult<void> update(const Product& product) const = 0;  // found by its SKU
    virtual LookupResult<void> delete_(std::string_view sku) const = 0;
};

// The register a till holds until start-up installs the configured one: it
// knows no products and refuses every change.
class NoProductLookup final : public ProductLookup {
public:
    LookupResult<std::optional<Product>> find_by_barcode(std::string_view barcode) const override;
    LookupResult<std::optional<Product>> find_by_sku(std::string_view sku) const override;
    LookupResult<std::vector<Product>> list() const override;
    LookupResult<void> create(const Product& product) const override;
    LookupResult<void> update(const Product& product) const override;
    LookupResult<void> delete_(std::string_view sku) const override;
};

}  // namespace tovarn::product
