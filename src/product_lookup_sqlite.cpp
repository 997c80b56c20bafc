#include "src/product_lookup_sqlite.hpp"

#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "base/src/quoted.hpp"

namespace tovarn::product_lookup_sqlite {
namespace {

using product::LookupResult;
using product::Product;
using product::ProductLookupError;
using sqlite::ColumnType;
using sqlite::Statement;

constexpr std::string_view kSchema = R"(CREATE TABLE IF NOT EXISTS products (
    sku TEXT PRIMARY KEY,
    product_group_number INTEGER NOT NULL,
    name TEXT NOT NULL,
    sale_price_minor INTEGER NOT NULL,
    purchase_price_minor INTEGER NOT NULL,
    margin_percent REAL NOT NULL,
    vat_rate REAL NOT NULL,
    discountable INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS product_barcodes (
    barcode TEXT PRIMARY KEY,
    sku TEXT NOT NULL REFERENCES products(sku) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS product_barcodes_sku ON product_barcodes(sku);
)";

// Every product query reads these columns in this order.
#define PRODUCT_COLUMNS \
    "sku, product_group_number, name, sale_price_minor, purchase_price_minor, margin_percent, vat_rate, discountable"
constexpr const char* kColumnNames[] = {"sku", "product_group_number", "name", "sale_price_minor",
                                        "purchase_price_minor", "margin_percent", "vat_rate", "discountable"};

constexpr std::string_view kFindBySku = "SELECT " PRODUCT_COLUMNS " FROM products WHERE sku = ?1";
constexpr std::string_view kSkuOfBarcode = "SELECT sku FROM product_barcodes WHERE barcode = ?1";
constexpr std::string_view kBarcodesFor = "SELECT barcode FROM product_barcodes WHERE sku = ?1 ORDER BY barcode";
constexpr std::string_view kList = "SELECT " PRODUCT_COLUMNS " FROM products ORDER BY sku";
constexpr std::string_view kInsert =
    "INSERT INTO products (" PRODUCT_COLUMNS ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr std::string_view kUpdate =
    "UPDATE products SET product_group_number = ?2, name = ?3, sale_price_minor = ?4, purchase_price_minor = ?5, "
    "margin_percent = ?6, vat_rate = ?7, discountable = ?8 WHERE sku = ?1";
constexpr std::string_view kDelete = "DELETE FROM products WHERE sku = ?1";
constexpr std::string_view kDeleteBarcodes = "DELETE FROM product_barcodes WHERE sku = ?1";
constexpr std::string_view kInsertBarcode = "INSERT INTO product_barcodes (barcode, sku) VALUES (?1, ?2)";

// One batch: if a statement fails, the transaction stays open and closing the
// connection rolls it back, so the file keeps its older form.
std::string migrate_barcode_keyed_batch() {
    return fmt::format(R"(BEGIN;
ALTER TABLE products RENAME TO products_legacy;
{}INSERT INTO products ({})
    SELECT barcode, product_group_number, name, sale_price_minor, purchase_price_minor, 30, vat_rate, discountable
    FROM products_legacy;
INSERT INTO product_barcodes (barcode, sku) SELECT barcode, barcode FROM products_legacy;
DROP TABLE products_legacy;
COMMIT;
)",
                       kSchema, PRODUCT_COLUMNS);
}
#undef PRODUCT_COLUMNS

ProductLookupError db_error(const sqlite::SqliteError& e) { return ProductLookupError{e.message}; }

ProductLookupError no_product(std::string_view sku) {
    return ProductLookupError{fmt::format("no product with sku {}", base::quoted(sku))};
}

// A statement borrowed from the cache, made ready for its next use when done.
class Borrowed {
public:
    explicit Borrowed(Statement& s) : s_(s) {}
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    ~Borrowed() { s_.reset(); }
    Statement* operator->() { return &s_; }
    Statement& operator*() { return s_; }

private:
    Statement& s_;
};

ProductLookupError wrong_type(const Statement& row, int column) {
    return ProductLookupError{fmt::format("Invalid column type {} at index: {}, name: {}",
                                          sqlite::column_type_name(row.type(column)), column,
                                          kColumnNames[column])};
}

LookupResult<std::string> text_at(const Statement& row, int column) {
    if (row.type(column) != ColumnType::Text) return base::fail(wrong_type(row, column));
    return row.text(column);
}

LookupResult<std::int64_t> integer_at(const Statement& row, int column) {
    if (row.type(column) != ColumnType::Integer) return base::fail(wrong_type(row, column));
    return row.int64(column);
}

LookupResult<double> real_at(const Statement& row, int column) {
    const ColumnType type = row.type(column);
    if (type != ColumnType::Float && type != ColumnType::Integer) return base::fail(wrong_type(row, column));
    return row.real(column);
}

// One `products` row, without its barcodes.
LookupResult<Product> product_from_row(const Statement& row) {
    Product p;
    auto sku = text_at(row, 0);
    if (!sku) return base::fail(sku.error());
    auto group = integer_at(row, 1);
    if (!group) return base::fail(group.error());
    if (*group < std::numeric_limits<std::int32_t>::min() || *group > std::numeric_limits<std::int32_t>::max()) {
        return base::fail(ProductLookupError{
            fmt::format("Integer {} out of range at index: 1, name: product_group_number", *group)});
    }
    auto name = text_at(row, 2);
    if (!name) return base::fail(name.error());
    auto sale = integer_at(row, 3);
    if (!sale) return base::fail(sale.error());
    auto purchase = integer_at(row, 4);
    if (!purchase) return base::fail(purchase.error());
    auto margin = real_at(row, 5);
    if (!margin) return base::fail(margin.error());
    auto vat = real_at(row, 6);
    if (!vat) return base::fail(vat.error());
    auto discountable = integer_at(row, 7);
    if (!discountable) return base::fail(discountable.error());
    p.sku = std::move(*sku);
    p.product_group_number = static_cast<std::int32_t>(*group);
    p.name = std::move(*name);
    p.sale_price_minor = *sale;
    p.purchase_price_minor = *purchase;
    p.margin_percent = *margin;
    p.vat_rate = *vat;
    p.discountable = *discountable != 0;
    return p;
}

// Binds the eight columns in list order.
sqlite::Status bind_product(Statement& s, const Product& p) {
    sqlite::Status r = s.bind(1, std::string_view(p.sku));
    if (r) r = s.bind(2, std::int64_t{p.product_group_number});
    if (r) r = s.bind(3, std::string_view(p.name));
    if (r) r = s.bind(4, p.sale_price_minor);
    if (r) r = s.bind(5, p.purchase_price_minor);
    if (r) r = s.bind(6, p.margin_percent);
    if (r) r = s.bind(7, p.vat_rate);
    if (r) r = s.bind(8, std::int64_t{p.discountable ? 1 : 0});
    return r;
}

LookupResult<bool> has_barcode_keyed_schema(sqlite::Database& db) {
    auto query = db.prepare("SELECT 1 FROM pragma_table_info('products') WHERE name = 'barcode'");
    if (!query) return base::fail(db_error(query.error()));
    auto row = query->step();
    if (!row) return base::fail(db_error(row.error()));
    return *row;
}

LookupResult<void> migrate_barcode_keyed_schema(sqlite::Database& db) {
    auto legacy = has_barcode_keyed_schema(db);
    if (!legacy) return base::fail(legacy.error());
    if (!*legacy) return {};
    if (auto r = db.exec(migrate_barcode_keyed_batch()); !r) return base::fail(db_error(r.error()));
    return {};
}

}  // namespace

LookupResult<SqliteProductLookup> SqliteProductLookup::open(const std::filesystem::path& path) {
    if (const auto folder = path.parent_path(); !folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return base::fail(ProductLookupError{fmt::format("{}: {}", folder.string(), ec.message())});
    }
    auto db = sqlite::Database::open(
        path, {.uri_names = true, .extended_result_codes = true, .new_file_mode = 0640});
    if (!db) return base::fail(db_error(db.error()));
    // Every failure below drops `db`, which closes the connection.
    if (auto r = db->exec("PRAGMA foreign_keys = ON"); !r) return base::fail(db_error(r.error()));
    if (auto r = migrate_barcode_keyed_schema(*db); !r) return base::fail(r.error());
    if (auto r = db->exec(kSchema); !r) return base::fail(db_error(r.error()));
    // The setup program reads and writes the file while the till holds it open.
    if (auto r = db->exec("PRAGMA journal_mode = WAL"); !r) return base::fail(db_error(r.error()));
    return SqliteProductLookup(path, std::move(db).value());
}

LookupResult<sqlite::Statement*> SqliteProductLookup::statement(std::string_view sql) const {
    if (auto found = statements_.find(sql); found != statements_.end()) return &found->second;
    auto prepared = conn_.prepare(sql);
    if (!prepared) return base::fail(db_error(prepared.error()));
    return &statements_.emplace(sql, std::move(prepared).value()).first->second;
}

LookupResult<std::vector<std::string>> SqliteProductLookup::barcodes_for(std::string_view sku) const {
    auto s = statement(kBarcodesFor);
    if (!s) return base::fail(s.error());
    Borrowed query(**s);
    if (auto r = query->bind(1, sku); !r) return base::fail(db_error(r.error()));
    std::vector<std::string> barcodes;
    while (true) {
        auto row = query->step();
        if (!row) return base::fail(db_error(row.error()));
        if (!*row) return barcodes;
        if (query->type(0) != ColumnType::Text) {
            return base::fail(ProductLookupError{
                fmt::format("Invalid column type {} at index: 0, name: barcode",
                            sqlite::column_type_name(query->type(0)))});
        }
        barcodes.push_back(query->text(0));
    }
}

LookupResult<std::optional<Product>> SqliteProductLookup::find_by_sku(std::string_view sku) const {
    std::optional<Product> found;
    {
        auto s = statement(kFindBySku);
        if (!s) return base::fail(s.error());
        Borrowed query(**s);
        if (auto r = query->bind(1, sku); !r) return base::fail(db_error(r.error()));
        auto row = query->step();
        if (!row) return base::fail(db_error(row.error()));
        if (!*row) return found;
        auto product = product_from_row(*query);
        if (!product) return base::fail(product.error());
        found = std::move(product).value();
    }
    auto barcodes = barcodes_for(found->sku);
    if (!barcodes) return base::fail(barcodes.error());
    found->barcodes = std::move(barcodes).value();
    return found;
}

LookupResult<std::optional<Product>> SqliteProductLookup::find_by_barcode(std::string_view barcode) const {
    std::string sku;
    {
        auto s = statement(kSkuOfBarcode);
        if (!s) return base::fail(s.error());
        Borrowed query(**s);
        if (auto r = query->bind(1, barcode); !r) return base::fail(db_error(r.error()));
        auto row = query->step();
        if (!row) return base::fail(db_error(row.error()));
        if (!*row) return std::optional<Product>();
        sku = query->text(0);
    }
    return find_by_sku(sku);
}

LookupResult<std::vector<Product>> SqliteProductLookup::list() const {
    // The products and their barcodes from one state of the file, even while
    // another program writes.
    auto snapshot = sqlite::Transaction::begin_read(conn_);
    if (!snapshot) return base::fail(db_error(snapshot.error()));
    std::vector<Product> products;
    {
        auto s = statement(kList);
        if (!s) return base::fail(s.error());
        Borrowed query(**s);
        while (true) {
            auto row = query->step();
            if (!row) return base::fail(db_error(row.error()));
            if (!*row) break;
            auto product = product_from_row(*query);
            if (!product) return base::fail(product.error());
            products.push_back(std::move(product).value());
        }
    }
    for (Product& product : products) {
        auto barcodes = barcodes_for(product.sku);
        if (!barcodes) return base::fail(barcodes.error());
        product.barcodes = std::move(barcodes).value();
    }
    if (auto ended = snapshot->commit(); !ended) return base::fail(db_error(ended.error()));
    return products;
}

LookupResult<void> SqliteProductLookup::replace_barcodes(const Product& product) const {
    auto remove = statement(kDeleteBarcodes);
    if (!remove) return base::fail(remove.error());
    {
        Borrowed query(**remove);
        if (auto r = query->bind(1, std::string_view(product.sku)); !r) return base::fail(db_error(r.error()));
        if (auto r = query->run(); !r) return base::fail(db_error(r.error()));
    }
    auto insert = statement(kInsertBarcode);
    if (!insert) return base::fail(insert.error());
    for (const std::string& barcode : product.barcodes) {
        Borrowed query(**insert);
        if (auto r = query->bind(1, std::string_view(barcode)); !r) return base::fail(db_error(r.error()));
        if (auto r = query->bind(2, std::string_view(product.sku)); !r) return base::fail(db_error(r.error()));
        if (auto r = query->run(); !r) return base::fail(db_error(r.error()));
    }
    return {};
}

// The product row, then its barcodes, in one transaction.
LookupResult<void> SqliteProductLookup::write_product(std::string_view sql, const Product& product) const {
    auto tx = sqlite::Transaction::begin(conn_);
    if (!tx) return base::fail(db_error(tx.error()));
    auto s = statement(sql);
    if (!s) return base::fail(s.error());
    {
        Borrowed query(**s);
        if (auto r = bind_product(*query, product); !r) return base::fail(db_error(r.error()));
        if (auto r = query->run(); !r) return base::fail(db_error(r.error()));
    }
    if (conn_.changes() == 0) return base::fail(no_product(product.sku));
    if (auto r = replace_barcodes(product); !r) return r;
    if (auto r = tx->commit(); !r) return base::fail(db_error(r.error()));
    return {};
}

LookupResult<void> SqliteProductLookup::create(const Product& product) const { return write_product(kInsert, product); }

LookupResult<void> SqliteProductLookup::update(const Product& product) const { return write_product(kUpdate, product); }

LookupResult<void> SqliteProductLookup::delete_(std::string_view sku) const {
    auto s = statement(kDelete);
    if (!s) return base::fail(s.error());
    Borrowed query(**s);
    if (auto r = query->bind(1, sku); !r) return base::fail(db_error(r.error()));
    if (auto r = query->run(); !r) return base::fail(db_error(r.error()));
    if (conn_.changes() == 0) return base::fail(no_product(sku));
    return {};
}

}  // namespace tovarn::product_lookup_sqlite
