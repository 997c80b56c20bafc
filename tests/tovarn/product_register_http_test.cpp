#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "src/product_lookup_http.hpp"
#include "tests/support/http_test_server.hpp"

namespace {

using testing_support::HttpTestServer;
using testing_support::ScriptedAnswer;
using tovarn::product::Product;
using tovarn::product_lookup_http::HttpProductLookup;

constexpr const char* kKaffe =
    R"({"sku":"AB-12","product_group_number":3,"name":"Kaffe","sale_price_minor":4990,"purchase_price_minor":3000,)"
    R"("margin_percent":30.0,"vat_rate":0.12,"discountable":true,"barcodes":["7310"]})";

HttpProductLookup lookup(const std::string& base) { return HttpProductLookup::new_(base).value(); }

Product kaffe() {
    Product p;
    p.sku = "AB-12";
    p.product_group_number = 3;
    p.name = "Kaffe";
    p.sale_price_minor = 4990;
    p.purchase_price_minor = 3000;
    p.margin_percent = 30.0;
    p.vat_rate = 0.12;
    p.barcodes = {"7310"};
    return p;
}

std::vector<std::string> targets(const HttpTestServer& server) {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
}

TEST(product_register_http, addresses_are_built_from_the_base_and_the_encoded_value) {
    for (const char* suffix : {"", "/", "//"}) {
        HttpTestServer server;
        server.answer(ScriptedAnswer(200, kKaffe));
        auto reg = lookup(server.base_url() + "/kassa" + suffix);
        EXPECT_EQ(reg.base(), server.base_url() + "/kassa");
        ASSERT_TRUE(reg.find_by_sku("AB/12"));
        ASSERT_TRUE(reg.find_by_sku("a~b c"));
        ASSERT_TRUE(reg.find_by_barcode("å"));
        ASSERT_TRUE(reg.find_by_barcode("A-1._z"));
        EXPECT_EQ(targets(server), (std::vector<std::string>{
                                       "GET /kassa/products/AB%2F12",
                                       "GET /kassa/products/a%7Eb%20c",
                                       "GET /kassa/products/barcode/%C3%A5",
                                       "GET /kassa/products/barcode/A-1._z",
                                   }))
            << suffix;
    }
    EXPECT_EQ(lookup("///").base(), "");
}

TEST(product_register_http, finds_read_and_validate_one_product) {
    HttpTestServer server;
    server.answer(ScriptedAnswer(200, kKaffe));
    auto reg = lookup(server.base_url());
    auto found = reg.find_by_barcode("7310");
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_TRUE(*found);
    EXPECT_EQ(**found, kaffe());

    server.answer(ScriptedAnswer(404, "<html>not here</html>", "text/html"));
    EXPECT_EQ(reg.find_by_barcode("7310").value(), std::nullopt);
    EXPECT_EQ(reg.find_by_sku("X").value(), std::nullopt);
}

// The register's own store holds products that the setup program's editor
// would refuse, such as one migrated with an old long barcode as its SKU:
// a till on another machine sells them as the main till does.
TEST(product_register_http, finds_take_what_the_register_holds) {
    const std::string migrated = "7310865004703000000000001";  // 25 characters
    const std::vector<std::string> answers = {
        R"({"sku":")" + migrated + R"(","product_group_number":1,"name":"Gammal vara","sale_price_minor":1500,)"
            R"("purchase_price_minor":1000,"margin_percent":30,"vat_rate":0.25,"discountable":true,"barcodes":[")" +
            migrated + R"("]})",
        R"({"sku":"A B","product_group_number":3,"name":" ","sale_price_minor":1,"vat_rate":0})",
        R"({"sku":"","product_group_number":3,"name":"N","sale_price_minor":-5,"vat_rate":-0.5,)"
        R"("barcodes":["x","x"]})",
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer);
        HttpTestServer server;
        server.answer(ScriptedAnswer(200, answer));
        auto reg = lookup(server.base_url());
        auto found = reg.find_by_barcode(migrated);
        ASSERT_TRUE(found) << found.error().message;
        ASSERT_TRUE(*found);
        auto by_sku = reg.find_by_sku((*found)->sku);
        ASSERT_TRUE(by_sku) << by_sku.error().message;
        EXPECT_EQ(*by_sku, *found);
    }
}

TEST(product_register_http, failures_of_one_lookup_and_their_texts) {
    struct Case {
        ScriptedAnswer answer;
        std::string error;
    };
    ScriptedAnswer own_phrase(500, R"({"error":"disken är full"})");
    own_phrase.reason = "Kaputt";
    const Case cases[] = {
        {ScriptedAnswer(500, R"({"error":"disken är full"})"), "varuregistret: disken är full (500 Internal Server Error)"},
        {own_phrase, "varuregistret: disken är full (500 Internal Server Error)"},
        {ScriptedAnswer(500, R"({"error":5})"), "varuregistret: okänt fel (500 Internal Server Error)"},
        {ScriptedAnswer(503, R"([])"), "varuregistret: okänt fel (503 Service Unavailable)"},
        // An answer that is no product names the register, not the product.
        {ScriptedAnswer(200, R"({"product_group_number":3})"),
         R"(ogiltigt svar från varuregistret på {base}: each product needs a string "sku")"},
        {ScriptedAnswer(200, R"({"sku":"A","product_group_number":3,"name":"N","sale_price_minor":1})"),
         R"(ogiltigt svar från varuregistret på {base}: each product needs a number "vat_rate")"},
        {ScriptedAnswer(200, R"({"sku":"A","product_group_number":3,"name":"N","sale_price_minor":1,"vat_rate":null})"),
         R"(ogiltigt svar från varuregistret på {base}: each product needs a number "vat_rate")"},
        {ScriptedAnswer(200, R"(["A"])"),
         R"(ogiltigt svar från varuregistret på {base}: each product needs a string "sku")"},
    };
    for (const auto& c : cases) {
        HttpTestServer server;
        server.answer(c.answer);
        auto found = lookup(server.base_url()).find_by_sku("A");
        std::string error = c.error;
        if (const auto at = error.find("{base}"); at != std::string::npos) {
            error.replace(at, 6, server.base_url());
        }
        ASSERT_FALSE(found) << error;
        EXPECT_EQ(found.error().message, error);
    }

    // A page that is not JSON gives the reading error, not the status.
    HttpTestServer server;
    server.answer(ScriptedAnswer(500, "<html>Internal error</html>", "text/html"));
    auto html = lookup(server.base_url()).find_by_barcode("1");
    ASSERT_FALSE(html);
    EXPECT_EQ(html.error().message.rfind("ogiltigt svar från varuregistret: ", 0), 0u) << html.error().message;
}

TEST(product_register_http, list_reads_the_products_in_order) {
    HttpTestServer server;
    auto reg = lookup(server.base_url());
    server.answer(ScriptedAnswer(200, std::string(R"({"products":[)") + kKaffe + R"(,{"sku":"B","product_group_number":1,"name":"B","sale_price_minor":100}]})"));
    auto all = reg.list();
    ASSERT_TRUE(all) << all.error().message;
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0], kaffe());
    EXPECT_EQ((*all)[1].sku, "B");
    EXPECT_EQ(targets(server), std::vector<std::string>{"GET /products"});

    for (const char* body : {R"([])", R"({"items":[]})", R"({"products":{}})"}) {
        server.answer(ScriptedAnswer(200, body));
        EXPECT_EQ(reg.list().error().message, R"(varuregistret svarade utan "products")") << body;
    }
    server.answer(ScriptedAnswer(200, R"({"products":[{"sku":1}]})"));
    EXPECT_EQ(reg.list().error().message,
              "ogiltigt svar från varuregistret på " + server.base_url() + R"(: each product needs a string "sku")");
    server.answer(ScriptedAnswer(404, R"({"error":"saknas"})"));
    EXPECT_EQ(reg.list().error().message, "varuregistret: saknas (404 Not Found)");
}

TEST(product_register_http, writes_send_the_product_and_check_the_answer) {
    HttpTestServer server;
    auto reg = lookup(server.base_url());
    server.answer(ScriptedAnswer(201, R"({"ok":true})"));
    ASSERT_TRUE(reg.create(kaffe()));
    ASSERT_TRUE(reg.update(kaffe()));
    ASSERT_TRUE(reg.delete_("AB/12"));
    const auto seen = server.requests();
    EXPECT_EQ(targets(server),
              (std::vector<std::string>{"POST /products", "POST /products", "DELETE /products/AB%2F12"}));
    EXPECT_EQ(seen[0].body, kKaffe);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[1].body, kKaffe);

    // The main till's refusal, as its permission check (403) or its password lock (401, plain text).
    for (const auto& [status, body, type] : {std::tuple{403, "<html>Forbidden</html>", "text/html"},
                                             std::tuple{401, "Unauthorized", "text/plain"}}) {
        server.answer(ScriptedAnswer(status, body, type));
        EXPECT_EQ(reg.create(kaffe()).error().message, "varor läggs upp och ändras i huvudkassans inställningar")
            << status;
        EXPECT_EQ(reg.delete_("A").error().message, "varor läggs upp och ändras i huvudkassans inställningar")
            << status;
    }
    server.answer(ScriptedAnswer(404, R"({"error":"no product with sku \"A\""})"));
    EXPECT_EQ(reg.delete_("A").error().message, R"(varuregistret: no product with sku "A" (404 Not Found))");
    server.answer(ScriptedAnswer(200, ""));
    EXPECT_EQ(reg.update(kaffe()).error().message.rfind("ogiltigt svar från varuregistret: ", 0), 0u);
}

TEST(product_register_http, nobody_listening) {
    const std::string base = "http://127.0.0.1:" + std::to_string(testing_support::unused_loopback_port());
    auto reg = lookup(base);
    const std::string prefix = "varuregistret på " + base + " svarar inte: ";
    const std::vector<std::string> errors = {
        reg.find_by_barcode("1").error().message, reg.find_by_sku("A").error().message,
        reg.list().error().message,           reg.create(kaffe()).error().message,
        reg.update(kaffe()).error().message,  reg.delete_("A").error().message,
    };
    for (const auto& e : errors) {
        EXPECT_EQ(e.rfind(prefix, 0), 0u) << e;
        EXPECT_GT(e.size(), prefix.size());
    }
}

TEST(product_register_http, a_register_that_does_not_answer_in_time) {
    HttpTestServer server;
    server.answer(ScriptedAnswer::silence());
    auto found = lookup(server.base_url()).find_by_barcode("1");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message.rfind("varuregistret på " + server.base_url() + " svarar inte: ", 0), 0u)
        << found.error().message;
}

}  // namespace
