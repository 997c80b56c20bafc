#pragma once

#include <string>
#include <string_view>

#include "base/src/http_client.hpp"
#include "base/src/json_strict.hpp"
#include "src/product.hpp"

// The product register of the main till's setup program, read over HTTP
// under /products by tills on other machines.
namespace tovarn::product_lookup_http {

class HttpProductLookup final : public product::ProductLookup {
public:
    static constexpr std::chrono::seconds kTimeout{3};

    // "HTTP-klient: {}" when no client can be made. Trailing slashes of the base are dropped.
    static base::Result<HttpProductLookup, std::string> new_(std::string_view address);

    // Finds and the list take any product the register's own store holds;
    // an answer that is no such product (for a find, also one without a VAT
    // rate) is an error naming the register.
    product::LookupResult<std::optional<product::Product>> find_by_barcode(std::string_view barcode) const override;
    product::LookupResult<std::optional<product::Product>> find_by_sku(std::string_view sku) const override;
    product::LookupResult<std::vector<product::Product>> list() const override;
    // Writing needs the main till's password, which a till does not send: a
    // till on another machine is refused with a text saying where to do it.
    product::LookupResult<void> create(const product::Product& product) const override;
    product::LookupResult<void> update(const product::Product& product) const override;
    product::LookupResult<void> delete_(std::string_view sku) const override;

    const std::string& base() const { return base_; }

private:
    HttpProductLookup(std::string base, base::http::Client client)
        : base_(std::move(base)), client_(std::move(client)) {}

    product::LookupResult<std::optional<product::Product>> get_one(const std::string& url) const;
    product::LookupResult<base::json::Value> body(const base::http::Response& response) const;
    product::LookupResult<product::Product> product_of(const base::json::Value& value) const;
    // An answer that is no product, as an error naming the register.
    product::ProductLookupError malformed(std::string_view reason) const;
    product::LookupResult<void> write(const base::http::Request& request) const;
    product::ProductLookupError not_answering(const base::http::HttpError& error) const;

    std::string base_;
    mutable base::http::Client client_;
};

}  // namespace tovarn::product_lookup_http
