#include <gtest/gtest.h>

#include <string>

#include "src/card_payment_config.hpp"
#include "tests/support/config_file_test.hpp"

namespace {

using tovarn::card_payment_config::CardPaymentConfig;
using tovarn::card_payment_config::CardPaymentProvider;

class card_payment_config : public testing_support::ConfigFileTest<CardPaymentConfig> {
  protected:
    card_payment_config() : ConfigFileTest("card_payment.json") {}
};

TEST_F(card_payment_config, no_file_gives_the_defaults) {
    const auto c = CardPaymentConfig::load(file);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->provider, CardPaymentProvider::None);
    EXPECT_EQ(c->listen, "0.0.0.0:20002");
    EXPECT_FALSE(c->listen_given);
    EXPECT_EQ(c->display_columns, 20u);
    EXPECT_FALSE(c->terminal || c->poi_id || c->sale_id);
}

TEST_F(card_payment_config, values_are_read_and_odd_types_fall_back_to_defaults) {
    auto c = load(R"({"provider":"nets","listen":"127.0.0.1:20003","display_columns":40,"terminal":"",)"
                  R"("poi_id":"P","sale_id":"S","extra":[1]})");
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->provider, CardPaymentProvider::Nets);
    EXPECT_EQ(c->listen, "127.0.0.1:20003");
    EXPECT_TRUE(c->listen_given);
    EXPECT_EQ(c->display_columns, 40u);
    EXPECT_EQ(c->terminal, "");
    EXPECT_EQ(c->poi_id, "P");
    EXPECT_EQ(c->sale_id, "S");

    c = load(R"({"provider":5,"listen":7,"display_columns":-3,"terminal":1})");
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->provider, CardPaymentProvider::None);
    EXPECT_EQ(c->listen, "0.0.0.0:20002");
    EXPECT_TRUE(c->listen_given);
    EXPECT_EQ(c->display_columns, 20u);
    EXPECT_FALSE(c->terminal);

    for (const char* text : {R"({"display_columns":"40"})", R"({"display_columns":4.0})", "[]", "3"}) {
        c = load(text);
        ASSERT_TRUE(c) << text;
        EXPECT_EQ(c->display_columns, 20u) << text;
    }
    c = load(R"({"provider":"swedbankpay","terminal":"http://t:11000","poi_id":""})");
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->provider, CardPaymentProvider::SwedbankPay);
}

TEST_F(card_payment_config, refused_files_name_the_problem) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"provider":"Nets"})",
         R"(unknown provider "Nets" - expected "nets", "worldline", "swedbankpay" or "none")"},
        {R"({"listen":"   "})", R"("listen" must not be empty)"},
        {R"({"display_columns":0})",
         R"("display_columns" must be 1-99 (it is sent as two ASCII digits in H61), got 0)"},
        {R"({"display_columns":100})",
         R"("display_columns" must be 1-99 (it is sent as two ASCII digits in H61), got 100)"},
        {R"({"display_columns":18446744073709551615})",
         R"("display_columns" must be 1-99 (it is sent as two ASCII digits in H61), got 18446744073709551615)"},
        {R"({"provider":"swedbankpay","terminal":"http://t:11000"})",
         R"(swedbankpay needs "terminal" (e.g. "http://192.168.1.20:11000") and "poi_id" (the terminal's POIID))"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(error_of(text), message) << text;
    EXPECT_NE(error_of("{"), "");
}

}  // namespace
