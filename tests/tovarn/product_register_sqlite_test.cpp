#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/product_lookup_sqlite.hpp"
#include "src/sqlite.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::run_command;
using testing_support::shell_quoted;
using testing_support::TempDir;
using tovarn::product::Product;
using tovarn::product_lookup_sqlite::SqliteProductLookup;

const std::string kFixtures = VEXO_SOURCE_DIR "/tests/tovarn/fixtures/";

std::string sqlite3(const std::filesystem::path& db, const std::string& command) {
    auto r = run_command("sqlite3 " + shell_quoted(db.string()) + " " + shell_quoted(command));
    EXPECT_EQ(r.status, 0) << command;
    return r.output;
}

void build_from_script(const std::filesystem::path& db, const std::string& script) {
    ASSERT_EQ(run_command("sqlite3 " + shell_quoted(db.string()) + " < " + shell_quoted(script)).status, 0) << script;
}

Product product(std::string sku, std::vector<std::string> barcodes = {}) {
    Product p;
    p.sku = std::move(sku);
    p.product_group_number = 3;
    p.name = "Vara " + p.sku;
    p.sale_price_minor = 2990;
    p.purchase_price_minor = 2000;
    p.margin_percent = 49.5;
    p.vat_rate = 0.12;
    p.discountable = false;
    p.barcodes = std::move(barcodes);
    return p;
}

std::vector<std::string> skus(const std::vector<Product>& products) {
    std::vector<std::string> out;
    for (const auto& p : products) out.push_back(p.sku);
    return out;
}

TEST(product_register_sqlite, open_creates_the_folder_and_the_schema) {
    TempDir dir;
    const auto path = dir.path() / "data" / "deeper" / "products.db";
    auto reg = SqliteProductLookup::open(path);
    ASSERT_TRUE(reg) << reg.error().message;
    EXPECT_EQ(reg->path(), path);
    EXPECT_TRUE(reg->list()->empty());
    EXPECT_EQ(sqlite3(path, ".schema"), TempDir::read(kFixtures + "products_schema.sql"));
    EXPECT_EQ(sqlite3(path, "PRAGMA journal_mode"), "wal\n");
}

TEST(product_register_sqlite, an_unusable_path_is_an_error) {
    TempDir dir;
    dir.write("file", "x");
    auto under_a_file = SqliteProductLookup::open(dir.path() / "file" / "products.db");
    ASSERT_FALSE(under_a_file);
    EXPECT_NE(under_a_file.error().message.find("Not a directory"), std::string::npos) << under_a_file.error().message;

    const auto not_a_db = dir.write("garbage.db", std::string(4096, 'x'));
    auto garbage = SqliteProductLookup::open(not_a_db);
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().message, "file is not a database");
}

TEST(product_register_sqlite, the_barcode_keyed_form_is_migrated_once) {
    TempDir dir;
    const auto path = dir.path() / "products.db";
    build_from_script(path, kFixtures + "products_legacy.sql");
    {
        auto reg = SqliteProductLookup::open(path);
        ASSERT_TRUE(reg) << reg.error().message;
        auto all = reg->list();
        ASSERT_TRUE(all) << all.error().message;
        ASSERT_EQ(all->size(), 2u);
        const Product& kaffe = (*all)[0];
        EXPECT_EQ(kaffe.sku, "101");
        EXPECT_EQ(kaffe.product_group_number, 1);
        EXPECT_EQ(kaffe.name, "Kaffe");
        EXPECT_EQ(kaffe.sale_price_minor, 2990);
        EXPECT_EQ(kaffe.purchase_price_minor, 2000);
        EXPECT_EQ(kaffe.margin_percent, 30.0);
        EXPECT_EQ(kaffe.vat_rate, 0.12);
        EXPECT_TRUE(kaffe.discountable);
        EXPECT_EQ(kaffe.barcodes, std::vector<std::string>{"101"});
        EXPECT_EQ((*all)[1].sku, "102");
        EXPECT_FALSE((*all)[1].discountable);
        EXPECT_EQ(reg->find_by_barcode("102").value()->name, "Tidning");
    }
    EXPECT_EQ(sqlite3(path, ".schema"), TempDir::read(kFixtures + "products_schema.sql"));
    const std::string dump = sqlite3(path, ".dump");
    ASSERT_TRUE(SqliteProductLookup::open(path));
    EXPECT_EQ(sqlite3(path, ".dump"), dump);
}

TEST(product_register_sqlite, a_failed_migration_leaves_the_older_form) {
    TempDir dir;
    const auto path = dir.path() / "products.db";
    // The new form refuses a product without a name, so the copy fails halfway.
    const std::string legacy =
        "CREATE TABLE products (barcode TEXT PRIMARY KEY, product_group_number INTEGER, name TEXT, "
        "sale_price_minor INTEGER, purchase_price_minor INTEGER, vat_rate REAL, discountable INTEGER);"
        "INSERT INTO products VALUES ('101', 1, 'Kaffe', 2990, 2000, 0.12, 1);"
        "INSERT INTO products VALUES ('102', 1, NULL, 2990, 2000, 0.12, 1);";
    sqlite3(path, legacy);
    const std::string before = sqlite3(path, ".dump");
    auto reg = SqliteProductLookup::open(path);
    ASSERT_FALSE(reg);
    EXPECT_NE(reg.error().message.find("NOT NULL constraint failed: products.name"), std::string::npos)
        << reg.error().message;
    EXPECT_EQ(sqlite3(path, ".dump"), before);
}

TEST(product_register_sqlite, finds_and_lists_in_sku_and_barcode_order) {
    TempDir dir;
    auto reg = SqliteProductLookup::open(dir.path() / "products.db").value();
    EXPECT_EQ(reg.find_by_barcode("123").value(), std::nullopt);
    EXPECT_EQ(reg.find_by_sku("A").value(), std::nullopt);
    ASSERT_TRUE(reg.create(product("C", {"9", "10", "1"})));
    ASSERT_TRUE(reg.create(product("A")));
    ASSERT_TRUE(reg.create(product("b", {" 123", "123"})));
    ASSERT_TRUE(reg.create(product("B'); DROP TABLE products; --")));

    auto all = reg.list();
    ASSERT_TRUE(all);
    EXPECT_EQ(skus(*all), (std::vector<std::string>{"A", "B'); DROP TABLE products; --", "C", "b"}));
    EXPECT_EQ((*all)[2].barcodes, (std::vector<std::string>{"1", "10", "9"}));

    auto c = reg.find_by_barcode("10");
    ASSERT_TRUE(c && *c);
    EXPECT_EQ(**c, product("C", {"1", "10", "9"}));
    EXPECT_EQ(reg.find_by_barcode(" 123").value()->sku, "b");
    EXPECT_EQ(reg.find_by_barcode("123").value()->sku, "b");
    EXPECT_EQ(reg.find_by_sku("c").value(), std::nullopt);  // exact, case-sensitive
    EXPECT_EQ(reg.find_by_sku(" A").value(), std::nullopt);

    // Stored as given: validation trims, the register does not.
    ASSERT_TRUE(reg.create(product("  AB-12.x_3  ", {" 55 "})));
    EXPECT_EQ(reg.find_by_barcode(" 55 ").value()->sku, "  AB-12.x_3  ");
    EXPECT_EQ(reg.find_by_sku("AB-12.x_3").value(), std::nullopt);
}

TEST(product_register_sqlite, create_is_all_or_nothing) {
    TempDir dir;
    auto reg = SqliteProductLookup::open(dir.path() / "products.db").value();
    ASSERT_TRUE(reg.create(product("A", {"1"})));

    auto again = reg.create(product("A", {"2"}));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "UNIQUE constraint failed: products.sku");
    EXPECT_EQ(reg.find_by_barcode("2").value(), std::nullopt);

    auto taken = reg.create(product("B", {"3", "1"}));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message, "UNIQUE constraint failed: product_barcodes.barcode");
    EXPECT_EQ(reg.find_by_sku("B").value(), std::nullopt);
    EXPECT_EQ(reg.find_by_barcode("3").value(), std::nullopt);
    EXPECT_EQ(reg.find_by_barcode("1").value()->sku, "A");
    // The register is still usable after the rollback.
    EXPECT_TRUE(reg.create(product("B", {"3"})));
}

TEST(product_register_sqlite, update_replaces_fields_and_barcodes) {
    TempDir dir;
    auto reg = SqliteProductLookup::open(dir.path() / "products.db").value();
    ASSERT_TRUE(reg.create(product("A", {"1", "2"})));
    ASSERT_TRUE(reg.create(product("B", {"3"})));

    Product changed = product("A", {"4"});
    changed.name = "Ny";
    changed.sale_price_minor = 100;
    changed.discountable = true;
    ASSERT_TRUE(reg.update(changed));
    EXPECT_EQ(reg.find_by_sku("A").value(), changed);
    EXPECT_EQ(reg.find_by_barcode("1").value(), std::nullopt);

    auto stolen = reg.update(product("A", {"5", "3"}));
    ASSERT_FALSE(stolen);
    EXPECT_EQ(stolen.error().message, "UNIQUE constraint failed: product_barcodes.barcode");
    EXPECT_EQ(reg.find_by_sku("A").value(), changed);

    ASSERT_TRUE(reg.update(product("A")));
    EXPECT_TRUE(reg.find_by_sku("A").value()->barcodes.empty());

    auto missing = reg.update(product("X\"1"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, R"(no product with sku "X\"1")");
}

TEST(product_register_sqlite, delete_takes_the_barcodes_along) {
    TempDir dir;
    const auto path = dir.path() / "products.db";
    auto reg = SqliteProductLookup::open(path).value();
    ASSERT_TRUE(reg.create(product("A", {"1", "2"})));
    ASSERT_TRUE(reg.create(product("B", {"3"})));
    ASSERT_TRUE(reg.delete_("A"));
    EXPECT_EQ(reg.find_by_sku("A").value(), std::nullopt);
    EXPECT_EQ(sqlite3(path, "SELECT barcode FROM product_barcodes"), "3\n");
    auto again = reg.delete_("A");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, R"(no product with sku "A")");
    EXPECT_EQ(reg.delete_("X").error().message, R"(no product with sku "X")");
}

TEST(product_register_sqlite, stored_values_of_the_wrong_type_are_errors) {
    struct Case {
        const char* set;
        const char* error;
    };
    const Case cases[] = {
        {"product_group_number = 'tre'", "Invalid column type Text at index: 1, name: product_group_number"},
        {"product_group_number = 4294967297", "Integer 4294967297 out of range at index: 1, name: product_group_number"},
        {"sale_price_minor = 1.5", "Invalid column type Real at index: 3, name: sale_price_minor"},
        {"vat_rate = 'x'", "Invalid column type Text at index: 6, name: vat_rate"},
        {"name = x'00'", "Invalid column type Blob at index: 2, name: name"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = dir.path() / "products.db";
        auto reg = SqliteProductLookup::open(path).value();
        ASSERT_TRUE(reg.create(product("A", {"1"})));
        sqlite3(path, std::string("UPDATE products SET ") + c.set);
        auto found = reg.find_by_barcode("1");
        ASSERT_FALSE(found) << c.set;
        EXPECT_EQ(found.error().message, c.error);
        auto all = reg.list();
        ASSERT_FALSE(all) << c.set;
        EXPECT_EQ(all.error().message, c.error);
    }
    // Stored integers read as the float columns they belong to.
    TempDir dir;
    const auto path = dir.path() / "products.db";
    auto reg = SqliteProductLookup::open(path).value();
    ASSERT_TRUE(reg.create(product("A")));
    sqlite3(path, "UPDATE products SET vat_rate = 0, margin_percent = 25, discountable = 7");
    auto a = reg.find_by_sku("A").value();
    EXPECT_EQ(a->vat_rate, 0.0);
    EXPECT_EQ(a->margin_percent, 25.0);
    EXPECT_TRUE(a->discountable);
}

TEST(product_register_sqlite, two_connections_see_each_others_writes) {
    TempDir dir;
    const auto path = dir.path() / "products.db";
    auto till = SqliteProductLookup::open(path).value();
    EXPECT_EQ(till.find_by_barcode("7").value(), std::nullopt);
    {
        auto setup = SqliteProductLookup::open(path).value();
        ASSERT_TRUE(setup.create(product("A", {"7"})));
    }
    EXPECT_EQ(till.find_by_barcode("7").value()->sku, "A");
}

}  // namespace
