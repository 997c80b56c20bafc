#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "src/product.hpp"

namespace {

using tovarn::product::json_to_product;
using tovarn::product::NoProductLookup;
using tovarn::product::Product;
using tovarn::product::product_to_json;

base::Result<Product, std::string> read(const std::string& text) {
    auto value = base::json::parse(text);
    EXPECT_TRUE(value) << text;
    return json_to_product(*value);
}

// A product object with the keys given, after a valid SKU, group and name.
std::string with(const std::string& keys) {
    return R"({"sku": "AB-1", "product_group_number": 3, "name": "Kaffe", )" + keys + "}";
}

Product valid() {
    return read(with(R"("sale_price_minor": 4990, "vat_rate": 0.12, "barcodes": ["7310000000001"])")).value();
}

TEST(product_json, a_full_object_reads_and_writes_back_in_order) {
    const std::string text = R"({"sku":"  AB-12.x_3  ","product_group_number":-4,"name":"Kaffe","sale_price_minor":4990,)"
                             R"("purchase_price_minor":3000,"margin_percent":12.5,"vat_rate":0.12,"discountable":false,)"
                             R"("barcodes":["123"," 123"]})";
    auto product = read(text);
    ASSERT_TRUE(product) << product.error();
    EXPECT_EQ(product->sku, "  AB-12.x_3  ");
    EXPECT_EQ(product->product_group_number, -4);
    EXPECT_EQ(product->purchase_price_minor, 3000);
    EXPECT_EQ(product->margin_percent, 12.5);
    EXPECT_FALSE(product->discountable);
    EXPECT_EQ(product->barcodes, (std::vector<std::string>{"123", " 123"}));
    EXPECT_EQ(product_to_json(*product).dump(), text);
}

TEST(product_json, defaults_and_the_derived_purchase_price) {
    struct Case {
        const char* keys;
        std::int64_t purchase;
        double margin;
    };
    const Case cases[] = {
        {R"("sale_price_minor": 1250)", 962, 30.0},  // 1250 / 1.3 = 961.54
        {R"("sale_price_minor": 12500, "margin_percent": 25)", 10000, 25.0},
        {R"("sale_price_minor": 1300, "margin_percent": "25")", 1000, 30.0},
        {R"("sale_price_minor": 21, "margin_percent": 100)", 10, 100.0},  // 10.5 to even
        {R"("sale_price_minor": 23, "margin_percent": 100)", 12, 100.0},  // 11.5 to even
        {R"("sale_price_minor": 23, "purchase_price_minor": 1.5, "margin_percent": 100)", 12, 100.0},
        {R"("sale_price_minor": 9223372036854775807, "margin_percent": -99.99999)", INT64_MAX, -99.99999},
        {R"("sale_price_minor": 500, "purchase_price_minor": -7, "margin_percent": -100)", -7, -100.0},
    };
    for (const auto& c : cases) {
        auto product = read(with(c.keys));
        ASSERT_TRUE(product) << c.keys << ": " << product.error();
        EXPECT_EQ(product->purchase_price_minor, c.purchase) << c.keys;
        EXPECT_EQ(product->margin_percent, c.margin) << c.keys;
        EXPECT_TRUE(product->discountable);
        EXPECT_TRUE(product->barcodes.empty());
        EXPECT_TRUE(std::isnan(product->vat_rate));
    }
}

TEST(product_json, refusals_in_their_order) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"([])", R"(each product needs a string "sku")"},
        {R"({"sku": 5})", R"(each product needs a string "sku")"},
        {R"({"sku": "A"})", R"(each product needs an integer "product_group_number")"},
        {R"({"sku": "A", "product_group_number": 3.0})", R"(each product needs an integer "product_group_number")"},
        {R"({"sku": "A", "product_group_number": 4294967297, "name": "N", "sale_price_minor": 1})",
         R"(each product needs an integer "product_group_number")"},
        {R"({"sku": "A", "product_group_number": -2147483649})", R"(each product needs an integer "product_group_number")"},
        {R"({"sku": "A", "product_group_number": 1, "name": null})", R"(each product needs a string "name")"},
        {R"({"sku": "A", "product_group_number": 1, "name": "N"})", R"(each product needs an integer "sale_price_minor")"},
        {R"({"sku": "A", "product_group_number": 1, "name": "N", "sale_price_minor": 9223372036854775808})",
         R"(each product needs an integer "sale_price_minor")"},
        {R"({"sku": "A", "product_group_number": 1, "name": "N", "sale_price_minor": 1, "margin_percent": -100})",
         R"("purchase_price_minor" is needed when margin_percent is -100)"},
        {R"({"sku": "A", "product_group_number": 1, "name": "N", "sale_price_minor": 1, "barcodes": null})",
         R"("barcodes" must be an array of strings)"},
        {R"({"sku": "A", "product_group_number": 1, "name": "N", "sale_price_minor": 1, "barcodes": ["1", 2]})",
         "each barcode must be a string"},
    };
    for (const auto& c : cases) {
        auto product = read(c.text);
        ASSERT_FALSE(product) << c.text;
        EXPECT_EQ(product.error(), c.error) << c.text;
    }
}

TEST(product_json, a_rate_that_is_not_finite_is_written_as_null) {
    Product p = valid();
    p.vat_rate = std::numeric_limits<double>::quiet_NaN();
    p.margin_percent = std::numeric_limits<double>::infinity();
    const auto json = product_to_json(p);
    EXPECT_TRUE(json["vat_rate"].is_null());
    EXPECT_TRUE(json["margin_percent"].is_null());
}

TEST(product_json, validation_rules_in_their_order) {
    struct Case {
        void (*change)(Product&);
        const char* error;  // nullptr: valid
    };
    const Case cases[] = {
        {[](Product&) {}, nullptr},
        {[](Product& p) { p.sku = "  AB-12.x_3  "; }, nullptr},
        {[](Product& p) { p.sku = "\xC2\xA0 "; }, "sku must not be empty"},
        {[](Product& p) { p.sku = "ABCDEFGHIJKLMNOPQRSTU"; }, "sku must be at most 20 characters, got 21"},
        {[](Product& p) { p.sku = " ABCDEFGHIJKLMNOPQRST "; }, nullptr},
        {[](Product& p) { p.sku = "åååååååååååååååååååå"; }, R"(sku "åååååååååååååååååååå" may only contain letters, digits, '.', '_' and '-')"},
        {[](Product& p) { p.sku = "AB 12"; }, R"(sku "AB 12" may only contain letters, digits, '.', '_' and '-')"},
        {[](Product& p) { p.sku = "a\"b"; }, R"(sku "a\"b" may only contain letters, digits, '.', '_' and '-')"},
        {[](Product& p) { p.sku = "a/b"; }, R"(sku "a/b" may only contain letters, digits, '.', '_' and '-')"},
        {[](Product& p) { p.name = " \t"; }, "name must not be empty"},
        {[](Product& p) { p.sale_price_minor = -100; }, "sale_price_minor must not be negative"},
        {[](Product& p) { p.purchase_price_minor = -1; }, "purchase_price_minor must not be negative"},
        {[](Product& p) { p.vat_rate = std::numeric_limits<double>::quiet_NaN(); }, "vat_rate must be a non-negative number"},
        {[](Product& p) { p.vat_rate = -0.01; }, "vat_rate must be a non-negative number"},
        {[](Product& p) { p.vat_rate = std::numeric_limits<double>::infinity(); }, "vat_rate must be a non-negative number"},
        {[](Product& p) { p.vat_rate = -0.0; }, nullptr},
        {[](Product& p) { p.vat_rate = 25; }, nullptr},
        {[](Product& p) { p.margin_percent = -500; }, nullptr},
        {[](Product& p) { p.margin_percent = std::numeric_limits<double>::quiet_NaN(); }, "margin_percent must be a number"},
        {[](Product& p) { p.barcodes = {"123", " 123"}; }, nullptr},
        {[](Product& p) { p.barcodes = {"123", "123"}; }, R"(barcode "123" is listed more than once on this product)"},
        {[](Product& p) { p.barcodes = {"1", "  "}; }, "a barcode must not be empty"},
        {[](Product& p) { p.product_group_number = 424242; }, nullptr},
        // The first broken rule wins.
        {[](Product& p) { p.name = ""; p.sale_price_minor = -1; }, "name must not be empty"},
    };
    for (const auto& c : cases) {
        Product p = valid();
        c.change(p);
        auto result = p.validate();
        if (c.error == nullptr) {
            EXPECT_TRUE(result) << p.sku << ": " << result.error();
        } else {
            ASSERT_FALSE(result) << c.error;
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

TEST(product_json, a_product_without_vat_rate_loads_but_does_not_validate) {
    auto product = read(with(R"("sale_price_minor": 100)"));
    ASSERT_TRUE(product);
    EXPECT_EQ(product->validate().error(), "vat_rate must be a non-negative number");
    EXPECT_EQ(read(with(R"("sale_price_minor": -100, "vat_rate": 0.25)"))->validate().error(),
              "sale_price_minor must not be negative");
}

TEST(product_json, the_empty_register_knows_nothing_and_refuses_changes) {
    NoProductLookup none;
    EXPECT_EQ(none.find_by_barcode("123").value(), std::nullopt);
    EXPECT_EQ(none.find_by_sku("AB").value(), std::nullopt);
    EXPECT_TRUE(none.list()->empty());
    EXPECT_EQ(none.create(valid()).error().message, "No product registry configured");
    EXPECT_EQ(none.update(valid()).error().message, "No product registry configured");
    EXPECT_EQ(none.delete_("AB-1").error().message, "No product registry configured");
}

}  // namespace
