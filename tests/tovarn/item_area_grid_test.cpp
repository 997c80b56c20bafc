#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/item_area_grid.hpp"
#include "tests/support/config_file_test.hpp"

namespace {

using tovarn::item_area_grid::ItemAreaGrid;
using tovarn::item_area_grid::ItemAreaPlacement;

// A placement as the file writes it: id, tab, x, y, width, height.
std::string placement(const char* id, std::uint64_t tab, std::uint64_t x, std::uint64_t y,
                      std::uint64_t width, std::uint64_t height) {
    return fmt::format(
        R"({{"button_id": "{}", "tab_index": {}, "x": {}, "y": {}, "width": {}, "height": {}}})", id, tab, x,
        y, width, height);
}

std::string grid_of(const std::vector<std::string>& placements) {
    return fmt::format(R"({{"placements": [{}]}})", fmt::join(placements, ", "));
}

class item_area_grid : public testing_support::ConfigFileTest<ItemAreaGrid> {
protected:
    item_area_grid() : ConfigFileTest("item_area_grid.json") {}
};

TEST_F(item_area_grid, a_file_is_read_in_order_with_every_field) {
    auto r = load(R"({"version": 1, "placements": [
        {"height": 2, "width": 3, "y": 4, "x": 5, "tab_index": 1, "button_id": "latte", "concept_override": "Kaffe",
         "note": "ignored"},
        {"button_id": "bulle", "tab_index": 0, "x": 0, "y": 0, "width": 1, "height": 1, "concept_override": null}
    ]})");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->placements.size(), 2u);
    const auto& a = r->placements[0];
    EXPECT_EQ(a.button_id, "latte");
    EXPECT_EQ(a.tab_index, 1u);
    EXPECT_EQ(a.x, 5u);
    EXPECT_EQ(a.y, 4u);
    EXPECT_EQ(a.width, 3u);
    EXPECT_EQ(a.height, 2u);
    EXPECT_EQ(a.concept_override, "Kaffe");
    EXPECT_EQ(r->placements[1].button_id, "bulle");
    EXPECT_EQ(r->placements[1].concept_override, std::nullopt);

    auto empty = load(R"({"placements": []})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->placements.empty());
}

TEST_F(item_area_grid, placements_must_fit_the_grid_and_not_overlap_on_a_tab) {
    struct Case {
        std::vector<std::string> placements;
        const char* error;  // "" when the grid passes
    };
    const Case cases[] = {
        {{placement("a", 0, 19, 0, 1, 1)}, ""},
        {{placement("a", 0, 19, 0, 2, 1)},
         R"(placement "a" (tab 0) extends past the grid's 20 columns (x=19, width=2))"},
        {{placement("a", 0, 0, 35, 1, 1)}, ""},
        {{placement("a", 3, 0, 35, 1, 2)},
         R"(placement "a" (tab 3) extends past the grid's 36 max rows (y=35, height=2))"},
        {{placement("a", 0, 4294967295, 0, 2, 1)},
         R"(placement "a" (tab 0) extends past the grid's 20 columns (x=4294967295, width=2))"},
        {{placement("a", 0, 1, 0, 4294967295, 1)},
         R"(placement "a" (tab 0) extends past the grid's 20 columns (x=1, width=4294967295))"},
        {{placement("a", 0, 0, 4294967295, 1, 4294967295)},
         R"(placement "a" (tab 0) extends past the grid's 36 max rows (y=4294967295, height=4294967295))"},
        {{placement("a", 0, 0, 0, 0, 1)}, R"(placement "a" (tab 0) has a zero width/height)"},
        {{placement("a", 0, 0, 0, 1, 0)}, R"(placement "a" (tab 0) has a zero width/height)"},
        // A zero size is reported even when the placement is also past the grid.
        {{placement("a", 0, 25, 40, 0, 1)}, R"(placement "a" (tab 0) has a zero width/height)"},
        // The whole tab, then anything else on it.
        {{placement("all", 0, 0, 0, 20, 36)}, ""},
        {{placement("all", 0, 0, 0, 20, 36), placement("b", 0, 7, 9, 1, 1)},
         R"(placement "b" (tab 0) overlaps another placement at cell (7, 9))"},
        {{placement("a", 0, 0, 0, 2, 2), placement("b", 0, 1, 0, 2, 2)},
         R"(placement "b" (tab 0) overlaps another placement at cell (1, 0))"},
        {{placement("a", 0, 0, 0, 2, 2), placement("b", 0, 1, 1, 1, 1)},
         R"(placement "b" (tab 0) overlaps another placement at cell (1, 1))"},
        // The first shared cell in row-by-row order.
        {{placement("a", 2, 3, 5, 1, 1), placement("b", 2, 2, 4, 1, 1), placement("c", 2, 2, 4, 3, 3)},
         R"(placement "c" (tab 2) overlaps another placement at cell (2, 4))"},
        {{placement("a", 2, 3, 5, 1, 1), placement("c", 2, 2, 4, 3, 3)},
         R"(placement "c" (tab 2) overlaps another placement at cell (3, 5))"},
        // The same cells on other tabs, and one button in several places.
        {{placement("a", 0, 0, 0, 2, 2), placement("b", 1, 0, 0, 2, 2),
          placement("c", 18446744073709551615u, 0, 0, 2, 2)},
         ""},
        {{placement("a", 0, 0, 0, 1, 1), placement("a", 0, 1, 0, 1, 1), placement("a", 7, 0, 0, 1, 1)}, ""},
        // Every size is checked before any overlap.
        {{placement("a", 0, 0, 0, 2, 2), placement("b", 0, 0, 0, 2, 2), placement("c", 0, 5, 5, 1, 0)},
         R"(placement "c" (tab 0) has a zero width/height)"},
        {{placement(R"(a\"b)", 0, 0, 0, 0, 0)}, R"(placement "a\"b" (tab 0) has a zero width/height)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(grid_of(c.placements)), c.error) << grid_of(c.placements);
    }
}

TEST_F(item_area_grid, refuses_what_a_typed_reader_refuses) {
    const std::string ok = R"("button_id": "a", "tab_index": 0, "x": 0, "width": 1, "height": 1)";
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"placements": [{)" + ok + R"(, "y": 2.5}]})",
         "invalid type: floating point `2.5`, expected u32 at line 1 column 92"},
        {R"({"placements": [{)" + ok + R"(}]})", "missing field `y` at line 1 column 83"},
        {R"({"placements": [{"button_id": "a", "tab_index": 0, "x": 0, "y": 0, "width": 1}]})",
         "missing field `height` at line 1 column 78"},
        {R"({"placements": [{)" + ok + R"(, "y": -1}]})",
         "invalid value: integer `-1`, expected u32 at line 1 column 91"},
        {R"({"placements": [{)" + ok + R"(, "y": 1e0}]})",
         "invalid type: floating point `1.0`, expected u32 at line 1 column 92"},
        {R"({"placements": [{"button_id": "a", "tab_index": 0, "x": 0, "y": 0, "width": 4294967296, "height": 1}]})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 86"},
        {R"({"placements": [{"button_id": "a", "tab_index": -1, "x": 0, "y": 0, "width": 1, "height": 1}]})",
         "invalid value: integer `-1`, expected u64 at line 1 column 50"},
        {R"({"placements": [{)" + ok + R"(, "y": 0, "x": 1}]})", "duplicate field `x` at line 1 column 95"},
        {R"({"placements": [{)" + ok + R"(, "y": 0, "concept_override": 5}]})",
         "invalid type: integer `5`, expected a string at line 1 column 113"},
        {R"({"placements": [], "placements": []})", "duplicate field `placements` at line 1 column 31"},
        {R"({"placements": null})", "invalid type: null, expected a sequence at line 1 column 19"},
        {R"({})", "missing field `placements` at line 1 column 2"},
        {R"([])", "invalid type: sequence, expected struct ItemAreaGrid at line 1 column 0"},
        {R"({"placements": []} {})", "trailing characters at line 1 column 20"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST_F(item_area_grid, a_missing_file_is_an_error_naming_the_path) {
    auto r = ItemAreaGrid::load(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, file.string() + ": No such file or directory");
}

TEST_F(item_area_grid, validate_checks_a_grid_made_in_code) {
    ItemAreaGrid grid;
    grid.placements.push_back(ItemAreaPlacement{"a", 0, 0, 0, 1, 1, std::nullopt});
    EXPECT_TRUE(grid.validate());
    grid.placements.push_back(ItemAreaPlacement{"b", 0, 0, 0, 1, 1, std::nullopt});
    auto r = grid.validate();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, R"(placement "b" (tab 0) overlaps another placement at cell (0, 0))");
}

}  // namespace

namespace {

TEST(item_area_grid_scancode, the_first_cell_of_a_placement_gives_its_scancode) {
    using tovarn::item_area_grid::grid_scancode;
    using tovarn::item_area_grid::ItemAreaPlacement;
    const auto at = [](std::uint64_t tab, std::uint32_t x, std::uint32_t y, std::uint32_t width = 1) {
        return grid_scancode(ItemAreaPlacement{"b", tab, x, y, width, 1, std::nullopt});
    };
    EXPECT_EQ(at(0, 0, 0), 5000);
    EXPECT_EQ(at(1, 3, 2), 5763);
    EXPECT_EQ(at(1, 3, 2, 4), 5763);  // the size does not count
    EXPECT_EQ(at(2, 16, 0), 6456);
    EXPECT_EQ(at(0, 19, 35), 5719);
    // Far out of the grid it wraps as a 32-bit number instead of overflowing.
    EXPECT_EQ(at(5965232, 0, 0), static_cast<std::int32_t>(5000u + 720u * 5965232u));
    EXPECT_EQ(at(0x100000001ULL, 0, 0), 5720);
    EXPECT_EQ(at(0, 0xFFFFFFFFu, 0), 4999);
}

}  // namespace
