#include "src/product_lookup_http.hpp"

#include <cmath>

#include "base/src/config_file.hpp"

#include <fmt/format.h>

namespace tovarn::product_lookup_http {
namespace {

using base::json::Value;
using product::LookupResult;
using product::Product;
using product::ProductLookupError;

ProductLookupError error(std::string message) { return ProductLookupError{std::move(message)}; }

// A SKU or barcode as one path segment.
std::string encoded(std::string_view value) { return base::http::percent_encode(value, "-._"); }

}  // namespace

base::Result<HttpProductLookup, std::string> HttpProductLookup::new_(std::string_view address) {
    auto client = base::http::Client::create({kTimeout});
    if (!client) return base::fail(fmt::format("HTTP-klient: {}", client.error().message));
    while (!address.empty() && address.back() == '/') address.remove_suffix(1);
    return HttpProductLookup(std::string(address), std::move(client).value());
}

ProductLookupError HttpProductLookup::not_answering(const base::http::HttpError& e) const {
    return error(fmt::format("varuregistret på {} svarar inte: {}", base_, e.message));
}

LookupResult<Value> HttpProductLookup::body(const base::http::Response& response) const {
    auto value = base::json::parse(response.body);
    if (!value) return base::fail(error(fmt::format("ogiltigt svar från varuregistret: {}", value.error())));
    if (response.status < 200 || response.status > 299) {
        const Value* text = value->is_object() ? value->find("error") : nullptr;
        return base::fail(error(fmt::format("varuregistret: {} ({})",
                                            text != nullptr && text->kind == Value::Kind::String ? text->text
                                                                                                  : "okänt fel",
                                            base::http::status_text(response.status))));
    }
    return std::move(value).value();
}

LookupResult<std::optional<Product>> HttpProductLookup::get_one(const std::string& url) const {
    auto response = client_.get(url);
    if (!response) return base::fail(not_answering(response.error()));
    if (response->status == 404) return std::optional<Product>();
    auto value = body(*response);
    if (!value) return base::fail(value.error());
    // A product to sell needs its VAT rate, which the store's column always
    // holds: an answer without one is the register's fault.
    auto found = product_of(*value);
    if (found && !std::isfinite(found->vat_rate)) {
        return base::fail(malformed("each product needs a number \"vat_rate\""));
    }
    if (!found) return base::fail(found.error());
    return std::optional<Product>(std::move(found).value());
}

ProductLookupError HttpProductLookup::malformed(std::string_view reason) const {
    return error(fmt::format("ogiltigt svar från varuregistret på {}: {}", base_, reason));
}

// What the register answers is taken as its own store holds it: no rule of
// the setup program's editor applies, so a product migrated with an old
// 25-character barcode as its SKU sells here as at the main till.
LookupResult<Product> HttpProductLookup::product_of(const Value& value) const {
    auto product = product::json_to_product(value);
    if (!product) return base::fail(malformed(product.error()));
    return std::move(product).value();
}

LookupResult<std::optional<Product>> HttpProductLookup::find_by_barcode(std::string_view barcode) const {
    return get_one(base_ + "/products/barcode/" + encoded(barcode));
}

LookupResult<std::optional<Product>> HttpProductLookup::find_by_sku(std::string_view sku) const {
    return get_one(base_ + "/products/" + encoded(sku));
}

LookupResult<std::vector<Product>> HttpProductLookup::list() const {
    auto response = client_.get(base_ + "/products");
    if (!response) return base::fail(not_answering(response.error()));
    auto value = body(*response);
    if (!value) return base::fail(value.error());
    const Value* items = value->is_object() ? value->find("products") : nullptr;
    if (items == nullptr || items->kind != Value::Kind::Array) {
        return base::fail(error("varuregistret svarade utan \"products\""));
    }
    std::vector<Product> products;
    products.reserve(items->items.size());
    for (const Value& item : items->items) {
        auto p = product_of(item);
        if (!p) return base::fail(p.error());
        products.push_back(std::move(p).value());
    }
    return products;
}

LookupResult<void> HttpProductLookup::write(const base::http::Request& request) const {
    auto response = client_.send(request);
    if (!response) return base::fail(not_answering(response.error()));
    // 401 is the setup program's password lock, which a till has no password for.
    if (response->status == 401 || response->status == 403) {
        return base::fail(error("varor läggs upp och ändras i huvudkassans inställningar"));
    }
    if (auto value = body(*response); !value) return base::fail(value.error());
    return {};
}

LookupResult<void> HttpProductLookup::create(const Product& product) const {
    return write({"POST",
                  base_ + "/products",
                  {{"Content-Type", "application/json"}},
                  base::compact_json(product::product_to_json(product))});
}

// The register tells a new product from a changed one by its SKU.
LookupResult<void> HttpProductLookup::update(const Product& product) const { return create(product); }

LookupResult<void> HttpProductLookup::delete_(std::string_view sku) const {
    return write({"DELETE", base_ + "/products/" + encoded(sku), {}, {}});
}

}  // namespace tovarn::product_lookup_http
