#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "src/printer_service_config.hpp"
#include "src/receipt_logo.hpp"
#include "tests/support/config_file_test.hpp"

namespace {

using testing_support::ConfigFileTest;
using tovarn::printer_service_config::PrinterServiceConfig;
using tovarn::receipt_layout::Align;
using tovarn::receipt_logo::is_valid_asset_id;
using tovarn::receipt_logo::ReceiptLogoConfig;

class print_settings_logo : public ConfigFileTest<ReceiptLogoConfig> {
  protected:
    print_settings_logo() : ConfigFileTest("config/receipt_logo.json") {}

    ReceiptLogoConfig loaded(const std::string& text) {
        auto r = load(text);
        EXPECT_TRUE(r) << text << ": " << r.error().message;
        return r ? *r : ReceiptLogoConfig{};
    }
};

class print_settings_service : public ConfigFileTest<PrinterServiceConfig> {
  protected:
    print_settings_service() : ConfigFileTest("config/printer_service.json") {}
};

void expect_default(const ReceiptLogoConfig& logo) {
    EXPECT_FALSE(logo.enabled);
    EXPECT_EQ(logo.source, "logo");
    EXPECT_EQ(logo.align, Align::Center);
    EXPECT_EQ(logo.width_percent, 40.0);
}

TEST_F(print_settings_logo, a_missing_file_and_an_empty_object_mean_no_logo) {
    auto missing = ReceiptLogoConfig::load(file);
    ASSERT_TRUE(missing) << missing.error().message;
    expect_default(*missing);
    expect_default(ReceiptLogoConfig{});
    for (const char* text : {"{}", "[1, 2]", "\"logo\"", "null"}) expect_default(loaded(text));
}

TEST_F(print_settings_logo, the_file_is_read_as_written) {
    const auto l = loaded(
        R"({"enabled": true, "source": "shop_logo-2", "align": "left", "width_percent": 30.5, "x": 1})");
    EXPECT_TRUE(l.enabled);
    EXPECT_EQ(l.source, "shop_logo-2");
    EXPECT_EQ(l.align, Align::Left);
    EXPECT_EQ(l.width_percent, 30.5);
    EXPECT_EQ(loaded(R"({"align": "right"})").align, Align::Right);
    EXPECT_EQ(loaded(R"({"width_percent": 100})").width_percent, 100.0);
    EXPECT_EQ(loaded(R"({"width_percent": 40})").width_percent, 40.0);
}

TEST_F(print_settings_logo, keys_of_the_wrong_type_count_as_absent) {
    expect_default(loaded(R"({"enabled": "true", "source": 5, "align": 2, "width_percent": "90"})"));
    expect_default(
        loaded(R"({"enabled": null, "source": ["x"], "align": {"left": null}, "width_percent": null})"));
}

TEST_F(print_settings_logo, values_that_make_no_sense_are_refused) {
    const std::string source_rule =
        "\"source\" must be 1-32 characters of a-z, 0-9, '_' or '-' (it names a stored printer asset, not a "
        "file), got ";
    const std::string align_rule = " - expected \"left\", \"center\" or \"right\"";
    const std::string width_rule = "\"width_percent\" must be greater than 0 and at most 100, got ";
    const std::pair<std::string, std::string> cases[] = {
        {R"({"source": "Logo"})", source_rule + "\"Logo\""},
        {R"({"source": ""})", source_rule + "\"\""},
        {R"({"source": "logo.png"})", source_rule + "\"logo.png\""},
        {R"({"source": "../logo"})", source_rule + "\"../logo\""},
        {R"({"source": "a\nb"})", source_rule + "\"a\\nb\""},
        {R"({"source": ")" + std::string(33, 'a') + "\"}", source_rule + "\"" + std::string(33, 'a') + "\""},
        {R"({"align": "Center"})", "unknown align \"Center\"" + align_rule},
        {R"({"align": ""})", "unknown align \"\"" + align_rule},
        {R"({"width_percent": 0})", width_rule + "0"},
        {R"({"width_percent": -5})", width_rule + "-5"},
        {R"({"width_percent": 100.5})", width_rule + "100.5"},
        {R"({"width_percent": 1e-400})", width_rule + "0"},
        // source, then align, then width: the first failing check is reported
        {R"({"width_percent": 0, "align": "Left", "source": "A"})", source_rule + "\"A\""},
        {R"({"width_percent": 0, "align": "Left"})", "unknown align \"Left\"" + align_rule},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"enabled": true,})", "trailing comma at line 1 column 18"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(error_of(text), message) << text;
    EXPECT_EQ(loaded(R"({"source": ")" + std::string(32, 'z') + "\"}").source, std::string(32, 'z'));
}

TEST_F(print_settings_logo, a_file_that_cannot_be_read_is_an_error) {
    std::filesystem::create_directories(file);
    auto r = ReceiptLogoConfig::load(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind(file.string() + ": ", 0), 0u) << r.error().message;
}

TEST(print_settings, asset_names_are_what_the_printer_service_can_store) {
    for (const char* ok : {"logo", "a", "shop_logo-2", "0", "abcdefghijklmnopqrstuvwxyz012345"}) {
        EXPECT_TRUE(is_valid_asset_id(ok)) << ok;
    }
    for (const char* bad :
         {"", "Logo", "logo.png", "logo/x", "å", "a b", "abcdefghijklmnopqrstuvwxyz0123456"}) {
        EXPECT_FALSE(is_valid_asset_id(bad)) << bad;
    }
}

TEST_F(print_settings_service, the_address_is_taken_as_written) {
    for (const char* url : {"http://127.0.0.1:8080/", "", " http://kassa2 "}) {
        auto r =
            load(std::string(R"({"other": 1, "printer_service": {"base_url": ")") + url + R"(", "x": []}})");
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->base_url, url);
    }
}

TEST_F(print_settings_service, the_file_must_name_an_address) {
    const std::pair<const char*, const char*> cases[] = {
        {"{}", "missing required key \"printer_service\""},
        {"[]", "missing required key \"printer_service\""},
        {R"({"printer_service": "http://x"})", "missing required key \"printer_service.base_url\""},
        {R"({"printer_service": {}})", "missing required key \"printer_service.base_url\""},
        {R"({"printer_service": {"base_url": 8080}})", "\"printer_service.base_url\" must be a string"},
        {R"({"printer_service": {"base_url": null}})", "\"printer_service.base_url\" must be a string"},
        {"{", "EOF while parsing an object at line 1 column 1"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(error_of(text), message) << text;

    // Unlike the logo, a missing file is an error.
    std::filesystem::remove(file);
    auto missing = PrinterServiceConfig::load(file);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, file.string() + ": No such file or directory");
}

}  // namespace
