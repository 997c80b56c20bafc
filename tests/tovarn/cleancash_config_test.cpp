#include <string>

#include <gtest/gtest.h>

#include "src/cleancash_config.hpp"
#include "tests/support/config_file_test.hpp"

namespace {

using tovarn::cleancash_config::CleanCashConfig;

class cleancash_config : public testing_support::ConfigFileTest<CleanCashConfig> {
  protected:
    cleancash_config() : ConfigFileTest("config/cleancash.json") {}
};

TEST_F(cleancash_config, the_url_is_kept_as_written) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"cleancash": {"websocketUrl": "ws://127.0.0.1:8765/ws"}})", "ws://127.0.0.1:8765/ws"},
        {R"({"cleancash": {"websocketUrl": " ws://127.0.0.1:8765/ws "}})", " ws://127.0.0.1:8765/ws "},
        // Keys beside the known ones, at either level, are passed over.
        {R"({"note": 1, "cleancash": {"websocketUrl": "ws://kassa:1/ws", "baud": 9600}})", "ws://kassa:1/ws"},
    };
    for (const auto& [text, url] : cases) {
        auto r = load(text);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->websocket_url, url);
    }
}

TEST_F(cleancash_config, refused_files_name_the_path_and_the_problem) {
    EXPECT_EQ(error_of(R"({"cleancash": {"websocketUrl": "  \t "}})"),
              "\"cleancash.websocketUrl\" must not be empty");
    EXPECT_EQ(error_of(R"({"cleancash": {"websocketUrl": "\u3000"}})"),
              "\"cleancash.websocketUrl\" must not be empty");
    EXPECT_EQ(error_of(R"({"cleancash": {}})").rfind("missing field `websocketUrl`", 0), 0u);
    EXPECT_EQ(error_of(R"({})").rfind("missing field `cleancash`", 0), 0u);
    EXPECT_EQ(error_of(R"({"cleancash": {"websocketUrl": 8765}})").rfind("invalid type", 0), 0u);
    EXPECT_NE(error_of(R"({"cleancash": )"), "");
}

TEST_F(cleancash_config, a_missing_file_is_an_error) {
    auto r = CleanCashConfig::load(dir.path() / "config" / "cleancash.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              (dir.path() / "config" / "cleancash.json").string() + ": No such file or directory");
}

}  // namespace
