#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "src/product_lookup_http.hpp"
#include "tests/sandrel/setup_server.hpp"
#include "tests/support/command.hpp"

namespace {

using testing_support::SetupServer;

constexpr const char* kGroups =
    R"({"groups":[{"number":1,"name":"Kaffe","vat_rate_index":2},{"number":2,"name":"Böcker","vat_rate_index":3}]})";

constexpr const char* kSlash =
    R"({"sku":"A/B","product_group_number":1,"name":"Snedstreck","sale_price_minor":1000,"purchase_price_minor":700,)"
    R"("margin_percent":30.0,"vat_rate":0.12,"discountable":true,"barcodes":["123"]})";
constexpr const char* kBryggkaffe =
    R"({"sku":"K1","product_group_number":1,"name":"Bryggkaffe","sale_price_minor":2500,"purchase_price_minor":1900,)"
    R"("margin_percent":31.5,"vat_rate":0.12,"discountable":false,"barcodes":["7310","7311"]})";

std::string sql(const SetupServer& page, const std::string& statement) {
    return testing_support::run_command("sqlite3 " + page.paths().products_db_path.string() + " " +
                                        testing_support::shell_quoted(statement))
        .output;
}

// Two products seeded behind the program's back: "A/B", which no editor
// would take, and "K1" with two barcodes.
void seed(const SetupServer& page) {
    page.dir().write("config/extended_product_groups.json", kGroups);
    ASSERT_EQ(page.ask("GET", "/products"), R"(200 {"products":[]})");
    sql(page,
        "insert into products values ('A/B', 1, 'Snedstreck', 1000, 700, 30.0, 0.12, 1), "
        "('K1', 1, 'Bryggkaffe', 2500, 1900, 31.5, 0.12, 0);"
        "insert into product_barcodes values ('123', 'A/B'), ('7310', 'K1'), ('7311', 'K1');");
}

std::string rows(const SetupServer& page) {
    return sql(page,
               "select sku, name, vat_rate, (select group_concat(barcode) from (select barcode from "
               "product_barcodes b where b.sku = p.sku order by barcode)) from products p order by sku");
}

struct Row {
    std::string method;
    std::string target;
    std::string body;
    std::string answer;
};

TEST(products_editor, routes_answer_in_the_order_a_shop_uses_them) {
    SetupServer page;
    seed(page);
    const std::string before = rows(page);
    ASSERT_EQ(before, "A/B|Snedstreck|0.12|123\nK1|Bryggkaffe|0.12|7310,7311\n");
    const std::string not_allowed = R"(405 {"error":"unsupported method for /products"})";
    const std::string te = R"({"sku":"T1","product_group_number":2,"name":"Te","sale_price_minor":3000)";
    const Row table[] = {
        {"GET", "/products", "", std::string(R"(200 {"products":[)") + kSlash + "," + kBryggkaffe + "]}"},
        {"GET", "/products/K1", "", std::string("200 ") + kBryggkaffe},
        {"GET", "/products/A%2FB", "", std::string("200 ") + kSlash},
        {"GET", "/products/barcode%2F123", "", std::string("200 ") + kSlash},
        {"GET", "/products/barcode/7311", "", std::string("200 ") + kBryggkaffe},
        {"GET", "/products/", "", R"(404 {"error":"no product with sku \"\""})"},
        {"GET", "/products/k1", "", R"(404 {"error":"no product with sku \"k1\""})"},
        {"GET", "/products/barcode/", "", R"(404 {"error":"ingen vara med streckkod \"\""})"},
        {"GET", "/products/barcode/7312", "", R"(404 {"error":"ingen vara med streckkod \"7312\""})"},
        {"POST", "/products/ABC", te + "}", not_allowed},
        {"PUT", "/products", te + "}", not_allowed},
        {"DELETE", "/products", "", not_allowed},
        {"PATCH", "/products/K1", "", not_allowed},
        {"get", "/products", "", not_allowed},
        // Not a product route: the static client answers.
        {"GET", "/products?x=1", "", "404 Not Found"},
        {"GET", "/productsx", "", "404 Not Found"},
        {"POST", "/products", "", R"(400 {"error":"invalid JSON body"})"},
        {"POST", "/products", "[1,", R"(400 {"error":"invalid JSON body"})"},
        {"POST", "/products", R"({"sku":"T1"})",
         R"(400 {"error":"each product needs an integer \"product_group_number\""})"},
        {"POST", "/products",
         R"({"sku":"T1","product_group_number":2,"name":"Te","sale_price_minor":3000,"barcodes":"1"})",
         R"(400 {"error":"\"barcodes\" must be an array of strings"})"},
        {"POST", "/products", R"({"sku":"T1","product_group_number":9,"name":"Te","sale_price_minor":3000})",
         R"(400 {"error":"no product group with number 9"})"},
        {"POST", "/products", R"({"sku":"T 1","product_group_number":2,"name":"Te","sale_price_minor":3000})",
         R"(400 {"error":"sku \"T 1\" may only contain letters, digits, '.', '_' and '-'"})"},
        {"POST", "/products", te + R"(,"vat_rate":-0.1})",
         R"(400 {"error":"vat_rate must be a non-negative number"})"},
        {"POST", "/products", te + R"(,"barcodes":["9","7311"]})",
         R"(400 {"error":"barcode \"7311\" already belongs to product \"K1\""})"},
        // Without a rate the group's row gives it, and the answer shows it.
        {"POST", "/products", te + R"(,"barcodes":["9"]})",
         R"(200 {"sku":"T1","product_group_number":2,"name":"Te","sale_price_minor":3000,"purchase_price_minor":2308,)"
         R"("margin_percent":30.0,"vat_rate":0.06,"discountable":true,"barcodes":["9"]})"},
        // Posted again with its own barcode and a new one: an update.
        {"POST", "/products",
         R"({"sku":"T1","product_group_number":2,"name":"Grönt te","sale_price_minor":3000,"vat_rate":0.25,)"
         R"("barcodes":["10","9"]})",
         R"(200 {"sku":"T1","product_group_number":2,"name":"Grönt te","sale_price_minor":3000,)"
         R"("purchase_price_minor":2308,"margin_percent":30.0,"vat_rate":0.25,"discountable":true,"barcodes":["10","9"]})"},
        {"DELETE", "/products/A%2FB", "", R"(200 {"ok":true})"},
        {"DELETE", "/products/A%2FB", "", R"(404 {"error":"no product with sku \"A/B\""})"},
        {"DELETE", "/products/", "", R"(404 {"error":"no product with sku \"\""})"},
        {"GET", "/products/barcode/123", "", R"(404 {"error":"ingen vara med streckkod \"123\""})"},
    };
    for (const Row& row : table) {
        EXPECT_EQ(page.ask(row.method, row.target, row.body), row.answer)
            << row.method << " " << row.target << " " << row.body;
    }
    // The refused posts wrote nothing; the deleted product took its barcode rows along.
    EXPECT_EQ(rows(page), "K1|Bryggkaffe|0.12|7310,7311\nT1|Grönt te|0.25|10,9\n");
    EXPECT_EQ(sql(page, "select count(*) from product_barcodes where sku = 'A/B'"), "0\n");
}

TEST(products_editor, a_till_on_another_machine_reads_through_its_own_client) {
    SetupServer page;
    seed(page);
    const auto till = tovarn::product_lookup_http::HttpProductLookup::new_(
                          "http://127.0.0.1:" + std::to_string(page.port()) + "/")
                          .value();
    const auto listed = till.list();
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].sku, "A/B");
    EXPECT_EQ((*listed)[1].barcodes, (std::vector<std::string>{"7310", "7311"}));
    const auto found = till.find_by_barcode("7310");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(**found, (*listed)[1]);
    EXPECT_EQ(till.find_by_sku("K1").value().value(), (*listed)[1]);
    EXPECT_FALSE(till.find_by_barcode("0000").value());
}

TEST(products_editor, settings_and_a_register_that_cannot_be_read_are_500_with_the_loaders_message) {
    SetupServer page;
    seed(page);
    const std::string te = R"({"sku":"T1","product_group_number":1,"name":"Te","sale_price_minor":3000})";

    page.dir().write("config/vat_rates.json", R"({"rates":[]})");
    EXPECT_EQ(page.ask("POST", "/products", te), R"(500 {"error":")" + page.paths().vat_rates_path.string() +
                                                     R"(: must have exactly 4 rates, got 0"})");
    std::filesystem::remove(page.paths().vat_rates_path);
    page.dir().write("config/extended_product_groups.json", "{");
    const std::string broken_groups = page.ask("POST", "/products", te);
    EXPECT_TRUE(broken_groups.starts_with(R"(500 {"error":")" +
                                          page.paths().extended_product_groups_path.string() + ": "))
        << broken_groups;
    EXPECT_EQ(page.ask("GET", "/product_groups").substr(0, 4), "500 ");
    EXPECT_EQ(sql(page, "select count(*) from products"), "2\n");

    std::filesystem::remove(page.paths().products_db_path);
    std::filesystem::create_directories(page.paths().products_db_path);
    for (const auto& [method, target] :
         {std::pair{"GET", "/products"}, std::pair{"GET", "/products/K1"},
          std::pair{"DELETE", "/products/K1"}, std::pair{"PUT", "/products"}}) {
        EXPECT_EQ(page.ask(method, target).substr(0, 14), R"(500 {"error":")") << method << " " << target;
    }
}

// Only a rate of vat_rates.json reaches the register: 25 meant as 25 % would
// reach the control unit as 2500 %.
TEST(products_editor, a_vat_rate_outside_vat_rates_json_is_refused) {
    SetupServer page;
    seed(page);
    const std::string before = rows(page);
    for (const char* rate : {"25", "1e300", "0.2", "0.125"}) {
        SCOPED_TRACE(rate);
        const std::string body = std::string(R"({"sku":"V1","product_group_number":1,"name":"Vara","sale_price_minor":100,)") +
                                 R"("purchase_price_minor":50,"margin_percent":30.0,"vat_rate":)" + rate +
                                 R"(,"discountable":true,"barcodes":[]})";
        const std::string answer = page.ask("POST", "/products", body);
        EXPECT_EQ(answer.substr(0, 4), "400 ") << answer;
        EXPECT_NE(answer.find("is not one of the rates in vat_rates.json: 0.25, 0.12, 0.06, 0"), std::string::npos)
            << answer;
    }
    EXPECT_EQ(rows(page), before);
    const std::string six = R"({"sku":"V1","product_group_number":1,"name":"Vara","sale_price_minor":100,)"
                            R"("purchase_price_minor":50,"margin_percent":30.0,"vat_rate":0.06,"discountable":true,"barcodes":[]})";
    EXPECT_EQ(page.ask("POST", "/products", six).substr(0, 4), "200 ");
}

}  // namespace
