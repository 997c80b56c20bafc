#pragma once

#include <filesystem>
#include <map>
#include <string_view>

#include "src/product.hpp"
#include "src/sqlite.hpp"

// The product register in `products.db`, shared by the till and the setup
// program; opening it brings a barcode-keyed database of the older form up to date.
namespace tovarn::product_lookup_sqlite {

class SqliteProductLookup final : public product::ProductLookup {
public:
    // Creates the folder and the database when missing.
    static product::LookupResult<SqliteProductLookup> open(const std::filesystem::path& path);

    product::LookupResult<std::optional<product::Product>> find_by_barcode(std::string_view barcode) const override;
    product::LookupResult<std::optional<product::Product>> find_by_sku(std::string_view sku) const override;
    product::LookupResult<std::vector<product::Product>> list() const override;
    // Neither validates: callers validate first. Product and barcodes change together or not at all.
    product::LookupResult<void> create(const product::Product& product) const override;
    product::LookupResult<void> update(const product::Product& product) const override;
    product::LookupResult<void> delete_(std::string_view sku) const override;

    const std::filesystem::path& path() const { return path_; }

private:
    SqliteProductLookup(std::filesystem::path path, sqlite::Database conn)
        : path_(std::move(path)), conn_(std::move(conn)) {}

    // Statements are prepared once and reused: a scan at the till runs three.
    product::LookupResult<sqlite::Statement*> statement(std::string_view sql) const;
    product::LookupResult<std::vector<std::string>> barcodes_for(std::string_view sku) const;
    product::LookupResult<void> replace_barcodes(const product::Product& product) const;
    product::LookupResult<void> write_product(std::string_view sql, const product::Product& product) const;

    std::filesystem::path path_;
    mutable sqlite::Database conn_;
    // Declared after the connection so that the statements are finalized first.
    mutable std::map<std::string_view, sqlite::Statement> statements_;
};

}  // namespace tovarn::product_lookup_sqlite
