#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "samport/src/config.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using samport::SamportConfig;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

TEST(samport_config, loads_the_key_file_or_names_what_is_missing) {
    const struct {
        std::string file;
        std::optional<std::string> caller_url;
        std::optional<SamportConfig> loaded;  // else the error after "{path}: "
        std::string error;
    } cases[] = {
        {R"({"terminal_url":"http://10.0.0.5:8080/api/v2//","integration_key":"ik","secret_key":"sk","x":1})",
         std::nullopt, SamportConfig{"http://10.0.0.5:8080/api/v2", "ik", "sk"}, ""},
        {R"({"terminal_url":"","integration_key":"ik","secret_key":"sk"})", std::nullopt,
         SamportConfig{"", "ik", "sk"}, ""},
        // The caller's URL replaces the file's, which then is not looked at.
        {R"({"integration_key":"ik","secret_key":"sk"})", "https://t/api/v2/",
         SamportConfig{"https://t/api/v2", "ik", "sk"}, ""},
        {R"({"terminal_url":7,"integration_key":"ik","secret_key":"sk"})", "http://t:1/api/v2",
         SamportConfig{"http://t:1/api/v2", "ik", "sk"}, ""},
        {R"({"integration_key":"ik","secret_key":"sk"})", std::nullopt, std::nullopt, "terminal_url saknas"},
        {R"({"terminal_url":null,"integration_key":"ik","secret_key":"sk"})", std::nullopt, std::nullopt,
         "terminal_url saknas"},
        {R"({"terminal_url":"u","integration_key":"","secret_key":"sk"})", std::nullopt, std::nullopt,
         "integration_key saknas"},
        {R"({"terminal_url":"u","integration_key":5,"secret_key":"sk"})", std::nullopt, std::nullopt,
         "integration_key saknas"},
        {R"({"terminal_url":"u","integration_key":"ik"})", std::nullopt, std::nullopt, "secret_key saknas"},
        {R"({"terminal_url":"u","integration_key":"ik","secret_key":""})", std::nullopt, std::nullopt,
         "secret_key saknas"},
        // The keys are looked at in order: the first missing one is named.
        {R"({})", std::nullopt, std::nullopt, "terminal_url saknas"},
        {R"({})", "u", std::nullopt, "integration_key saknas"},
        {R"(["terminal_url","integration_key","secret_key"])", "u", std::nullopt, "integration_key saknas"},
    };
    for (const auto& c : cases) {
        testing_support::TempDir dir;
        const auto path = dir.write("worldline_keys.json", c.file);
        const auto loaded = SamportConfig::load(path, c.caller_url);
        if (c.loaded) {
            ASSERT_TRUE(loaded) << c.file << ": " << loaded.error();
            EXPECT_EQ(*loaded, *c.loaded) << c.file;
        } else {
            ASSERT_FALSE(loaded) << c.file;
            EXPECT_EQ(loaded.error(), path.string() + ": " + c.error) << c.file;
        }
    }
}

TEST(samport_config, a_missing_or_broken_file_is_an_error_that_never_shows_a_key) {
    testing_support::TempDir dir;
    const auto missing = dir.path() / "nope" / "worldline_keys.json";
    const auto absent = SamportConfig::load(missing, "http://t/api/v2");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), missing.string() + ": No such file or directory");

    for (const std::string text : {R"({"integration_key":"i","secret_key":"hemlig-XYZ)",
                                   R"({"integration_key":"i","secret_key":"hemlig-XYZ",})",
                                   "{\"integration_key\":\"i\",\"secret_key\":\"hemlig-\xFF\"}"}) {
        const auto path = dir.write("keys.json", text);
        const auto broken = SamportConfig::load(path, std::nullopt);
        ASSERT_FALSE(broken) << text;
        EXPECT_THAT(broken.error(), StartsWith(path.string() + ": ")) << text;
        EXPECT_THAT(broken.error(), Not(HasSubstr("hemlig"))) << text;
    }
}

}  // namespace
