#include <gtest/gtest.h>

#include <string>

#include "src/logic_settings.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::TempDir;
using tovarn::logic_settings::LogicSettings;

class logic_settings : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path file = dir.path() / "logic_settings.json";

    // The error message with the file's path left out, or "" when it loaded.
    std::string error_of(const std::string& text) {
        dir.write("logic_settings.json", text);
        auto r = LogicSettings::load(file);
        if (r) return "";
        const std::string prefix = file.string() + ": ";
        EXPECT_EQ(r.error().message.rfind(prefix, 0), 0u) << r.error().message;
        return r.error().message.substr(prefix.size());
    }
};

TEST_F(logic_settings, a_missing_file_gives_the_defaults) {
    auto s = LogicSettings::load(file);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->legacy_auto_paper);
    EXPECT_EQ(s->decimal_places, 0);
    EXPECT_EQ(s->product_lookup.endpoint, "sqlite");
    EXPECT_EQ(s->value_documents.endpoint, "sqlite");
    EXPECT_FALSE(s->value_documents.key.has_value());
    EXPECT_EQ(s->key_sound_volume, 0.3);
    EXPECT_TRUE(s->key_sound_click);
    EXPECT_TRUE(s->key_sound_error);
    EXPECT_FALSE(s->change_fund_carry_over);
    EXPECT_FALSE(s->service_code) << "the journal export stays off";
}

TEST_F(logic_settings, a_full_file_is_read_key_by_key) {
    dir.write("logic_settings.json", R"({
      "product_lookup": {"endpoint": "http://kassa1:8092"},
      "value_documents": {"endpoint": "https://kassa1:8092", "key": "abc", "extra": 1},
      "key_sound": {"volume": 1, "click": false, "error": false},
      "receipt_distribution": {"legacy_auto_paper": true},
      "change_fund": {"carry_over": true},
      "skvfs_export": {"service_code": 4711},
      "amount_entry": {"decimal_places": 2, "decimal_places": 255},
      "unknown_section": {"x": []}
    })");
    auto s = LogicSettings::load(file);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_TRUE(s->legacy_auto_paper);
    EXPECT_EQ(s->decimal_places, 255);  // the last of a duplicate key counts
    EXPECT_EQ(s->product_lookup.endpoint, "http://kassa1:8092");
    EXPECT_EQ(s->value_documents.endpoint, "https://kassa1:8092");
    EXPECT_EQ(s->value_documents.key, "abc");
    EXPECT_EQ(s->key_sound_volume, 1.0);
    EXPECT_FALSE(s->key_sound_click);
    EXPECT_FALSE(s->key_sound_error);
    EXPECT_TRUE(s->change_fund_carry_over);
    EXPECT_EQ(s->service_code, 4711);
}

TEST_F(logic_settings, wrong_values_name_the_dotted_key) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"receipt_distribution":{"legacy_auto_paper":"yes"}})",
         R"("receipt_distribution.legacy_auto_paper" must be a boolean)"},
        {R"({"amount_entry":{"decimal_places":256}})", R"("amount_entry.decimal_places" is too large)"},
        {R"({"amount_entry":{"decimal_places":18446744073709551615}})",
         R"("amount_entry.decimal_places" is too large)"},
        {R"({"amount_entry":{"decimal_places":18446744073709551616}})",
         R"("amount_entry.decimal_places" is too large)"},
        {R"({"amount_entry":{"decimal_places":100000000000000000000000000000}})",
         R"("amount_entry.decimal_places" is too large)"},
        {R"({"amount_entry":{"decimal_places":-18446744073709551617}})",
         R"("amount_entry.decimal_places" must be a non-negative integer)"},
        {R"({"amount_entry":{"decimal_places":18446744073709551616.0}})",
         R"("amount_entry.decimal_places" must be a non-negative integer)"},
        {R"({"amount_entry":{"decimal_places":2.0}})",
         R"("amount_entry.decimal_places" must be a non-negative integer)"},
        {R"({"amount_entry":{"decimal_places":1e1}})",
         R"("amount_entry.decimal_places" must be a non-negative integer)"},
        {R"({"amount_entry":{"decimal_places":-1}})",
         R"("amount_entry.decimal_places" must be a non-negative integer)"},
        {R"({"amount_entry":{"decimal_places":null}})",
         R"("amount_entry.decimal_places" must be a non-negative integer)"},
        {R"({"product_lookup":{"endpoint":5}})", R"("product_lookup.endpoint" must be a string)"},
        {R"({"value_documents":{"endpoint":null}})", R"("value_documents.endpoint" must be a string)"},
        {R"({"key_sound":{"volume":1.01}})", R"("key_sound.volume" must be 0.0-1.0)"},
        {R"({"key_sound":{"volume":-0.1}})", R"("key_sound.volume" must be 0.0-1.0)"},
        {R"({"key_sound":{"volume":"0.5"}})", R"("key_sound.volume" must be 0.0-1.0)"},
        {R"({"key_sound":{"click":1}})", R"("key_sound.click" must be a boolean)"},
        {R"({"key_sound":{"error":null}})", R"("key_sound.error" must be a boolean)"},
        {R"({"change_fund":{"carry_over":"true"}})", R"("change_fund.carry_over" must be a boolean)"},
        {R"({"skvfs_export":{"service_code":10000}})", R"("skvfs_export.service_code" is too large)"},
        {R"({"skvfs_export":{"service_code":-4711}})",
         R"("skvfs_export.service_code" must be a non-negative integer)"},
        {R"({"skvfs_export":{"service_code":"4711"}})",
         R"("skvfs_export.service_code" must be a non-negative integer)"},
        {R"({"skvfs_export":{"service_code":47.11}})",
         R"("skvfs_export.service_code" must be a non-negative integer)"},
        // The export's code is checked after the other keys.
        {R"({"skvfs_export":{"service_code":-1},"change_fund":{"carry_over":1}})",
         R"("change_fund.carry_over" must be a boolean)"},
        // Only the first failing key in the fixed order is reported.
        {R"({"amount_entry":{"decimal_places":-1},"receipt_distribution":{"legacy_auto_paper":0}})",
         R"("receipt_distribution.legacy_auto_paper" must be a boolean)"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST_F(logic_settings, accepted_edge_values) {
    const char* accepted[] = {
        R"({"amount_entry":{"decimal_places":255}})",
        R"({"skvfs_export":{"service_code":0}})",
        R"({"skvfs_export":{"service_code":9999}})",
        R"({"skvfs_export":5})",
        R"({"key_sound":{"volume":0}})",
        R"({"key_sound":{"volume":1}})",
        R"({"product_lookup":{"endpoint":""}})",
        R"({"product_lookup":{"endpoint":"SQLite"}})",
        R"({"value_documents":{"key":5}})",
        R"({"key_sound":true,"amount_entry":[1]})",
        "[1,2]",
        "null",
        "42",
    };
    for (const char* text : accepted) EXPECT_EQ(error_of(text), "") << text;

    dir.write("logic_settings.json", R"({"value_documents":{"key":5},"key_sound":true})");
    auto s = LogicSettings::load(file);
    EXPECT_FALSE(s->value_documents.key.has_value());
    EXPECT_EQ(s->key_sound_volume, 0.3);
}

TEST_F(logic_settings, unreadable_files_are_errors_not_defaults) {
    EXPECT_NE(error_of(""), "");
    EXPECT_NE(error_of("  \n "), "");
    EXPECT_NE(error_of("{} {}"), "");
    EXPECT_EQ(error_of("{\"a\":\"\xff\"}"), "stream did not contain valid UTF-8");
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    auto r = LogicSettings::load(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind(file.string() + ": ", 0), 0u);
}

}  // namespace
