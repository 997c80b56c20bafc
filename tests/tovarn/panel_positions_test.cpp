#include <gtest/gtest.h>

#include <string>

#include "src/panel_position.hpp"
#include "tests/support/config_file_test.hpp"

namespace {

using tovarn::panel_position::PanelPosition;
using tovarn::panel_position::PanelPositions;

class panel_positions : public testing_support::ConfigFileTest<PanelPositions> {
protected:
    panel_positions() : ConfigFileTest("config/panel_positions.json") {}
};

TEST_F(panel_positions, a_missing_file_is_an_error_with_the_path) {
    auto r = PanelPositions::load(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, file.string() + ": No such file or directory");
}

TEST_F(panel_positions, entries_are_read_in_order_with_null_options_absent) {
    auto r = load(R"({"version": 1, "positions": [
        {"widget_id": "pay", "position": "h1", "concept": "cash", "text_override": "", "icon": "coins"},
        {"widget_id": "num5", "position": "b2", "concept": null, "colour": "red"},
        {"widget_id": "not-in-layout", "position": "h1"}]})");
    ASSERT_TRUE(r) << r.error().message;
    const std::vector<PanelPosition> expected{{"pay", "h1", "cash", "", "coins"},
                                              {"num5", "b2", std::nullopt, std::nullopt, std::nullopt},
                                              {"not-in-layout", "h1", std::nullopt, std::nullopt, std::nullopt}};
    EXPECT_EQ(r->entries, expected);
    ASSERT_NE(r->find("num5"), nullptr);
    EXPECT_EQ(r->find("num5")->position, "b2");
    EXPECT_EQ(r->find("NUM5"), nullptr);
    EXPECT_EQ(r->find("num5 "), nullptr);
}

TEST_F(panel_positions, an_empty_list_finds_nothing) {
    auto r = load(R"({"positions": []})");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->entries.empty());
    EXPECT_EQ(r->find("pay"), nullptr);
    EXPECT_EQ(r->find(""), nullptr);
}

TEST_F(panel_positions, refused_files_say_why) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"positions": [{"widget_id": "num5", "position": "a"}, {"widget_id": "num5", "position": "b"}]})",
         R"(widget id "num5" has more than one position entry)"},
        // One message, for the second of three.
        {R"({"positions": [{"widget_id": "a\"b", "position": "1"}, {"widget_id": "a\"b", "position": "2"},
                          {"widget_id": "a\"b", "position": "3"}]})",
         R"(widget id "a\"b" has more than one position entry)"},
        {R"({"positions": [{"widget_id": "num5"}]})", "missing field `position` at line 1 column 36"},
        {"{\"positions\": [\n{\"widget_id\": \"num5\", \"position\": \"a\", \"widget_id\": \"pay\"}]}",
         "duplicate field `widget_id` at line 2 column 50"},
        {R"({"positions": {}})", "invalid type: map, expected a sequence at line 1 column 14"},
        {R"({})", "missing field `positions` at line 1 column 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
    // A wrong type names the field's position as well; the wording is the record reader's.
    EXPECT_NE(error_of(R"({"positions": [{"widget_id": 5, "position": "a"}]})").find("at line 1"), std::string::npos);
}

TEST_F(panel_positions, a_save_writes_the_keys_in_order_and_drops_unknown_ones) {
    auto r = load(R"({"positions": [
        {"icon": "coins", "position": "h1", "colour": "red", "widget_id": "pay", "concept": null},
        {"widget_id": "ghost", "position": "x", "text_override": "T", "concept": "c"}]})");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(PanelPositions::save(file, *r));
    EXPECT_EQ(testing_support::TempDir::read(file), R"({
  "positions": [
    {
      "widget_id": "pay",
      "position": "h1",
      "icon": "coins"
    },
    {
      "widget_id": "ghost",
      "position": "x",
      "concept": "c",
      "text_override": "T"
    }
  ]
})");
    auto back = PanelPositions::load(file);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, *r);
}

}  // namespace
