#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/key_bindings.hpp"
#include "src/panel_layout.hpp"
#include "src/physical_keymap.hpp"
#include "tests/support/config_file_test.hpp"

namespace {

using testing_support::TempDir;
using tovarn::item_area_grid::ItemAreaGrid;
using tovarn::item_area_grid::ItemAreaPlacement;
using tovarn::key_bindings::KeyBindings;
using tovarn::key_bindings::Modifiers;
using tovarn::panel_layout::Align;
using tovarn::panel_layout::PanelLayout;
using tovarn::panel_layout::PanelWidget;
using tovarn::physical_keymap::PhysicalKeymap;

std::string layout_of(const std::vector<std::string>& widgets) {
    return fmt::format(R"({{"widgets": [{}]}})", fmt::join(widgets, ", "));
}

std::string button(const std::string& id, const std::string& scancode) {
    return fmt::format(R"({{"type": "button", "id": "{}", "label": "B", "scancode": {}}})", id, scancode);
}

std::string grid_button(const std::string& id) {
    return fmt::format(R"({{"type": "button", "id": "{}", "label": "B"}})", id);
}

ItemAreaGrid grid_placing(const std::vector<std::string>& button_ids) {
    ItemAreaGrid grid;
    std::uint32_t x = 0;
    for (const auto& id : button_ids)
        grid.placements.push_back(ItemAreaPlacement{id, 0, x++, 0, 1, 1, std::nullopt});
    return grid;
}

class panel_layout : public testing_support::ConfigFileTest<PanelLayout> {
protected:
    panel_layout() : ConfigFileTest("panel_layout.json") {}
    // The message of the check against the grid, or "" when it passes.
    std::string grid_error_of(const std::vector<std::string>& widgets, const ItemAreaGrid& grid) {
        auto layout = load(layout_of(widgets));
        EXPECT_TRUE(layout) << layout.error().message;
        if (!layout) return "not loaded";
        auto r = layout->validate_against_grid(grid);
        return r ? "" : r.error().message;
    }
};

TEST_F(panel_layout, every_kind_is_read_with_its_fields) {
    auto r = load(R"({"version": 2, "widgets": [
        {"type": "text", "id": "title", "label": "Kassa", "align": "center"},
        {"id": "buf", "align": "right", "type": "buffer"},
        {"type": "led", "id": "lamp", "color": "#0f0"},
        {"type": "sevensegment", "id": "seg", "digits": 0},
        {"type": "image", "id": "logo", "source": "logo.png"},
        {"type": "button", "id": "num5", "label": "5", "scancode": 205},
        {"type": "canvas", "id": "c"},
        {"type": "customerdisplay", "id": "cd"},
        {"type": "receiptdisplay", "id": "rd"},
        {"type": "clock", "id": "clk", "label": "dropped"},
        {"type": "placeholder", "id": "ph"},
        {"type": "itemarea", "id": "items", "tabs": [{"label": "Kaffe", "x": 1}, {"label": "Bröd"}], "show_tabs": false},
        {"type": "button", "id": "latte", "label": "Latte", "scancode": null},
        {"type": "itemarea", "id": "second", "tabs": []}
    ]})");
    ASSERT_TRUE(r) << r.error().message;
    const auto& w = r->widgets;
    ASSERT_EQ(w.size(), 14u);
    for (std::size_t i = 0; i < w.size() - 2; ++i) EXPECT_EQ(w[i].kind.index(), i);

    const auto& text = std::get<PanelWidget::Text>(w[0].kind);
    EXPECT_EQ(text.label, "Kassa");
    EXPECT_EQ(text.align, Align::Center);
    EXPECT_EQ(std::get<PanelWidget::Buffer>(w[1].kind).align, Align::Right);
    EXPECT_EQ(std::get<PanelWidget::Led>(w[2].kind).color, "#0f0");
    EXPECT_EQ(std::get<PanelWidget::SevenSegment>(w[3].kind).digits, 0u);
    EXPECT_EQ(std::get<PanelWidget::Image>(w[4].kind).source, "logo.png");
    ASSERT_NE(w[5].button(), nullptr);
    EXPECT_EQ(w[5].button()->label, "5");
    EXPECT_EQ(w[5].button()->scancode, 205);
    EXPECT_EQ(w[9].id(), "clk");
    EXPECT_EQ(w[9].button(), nullptr);
    EXPECT_EQ(w[12].button()->scancode, std::nullopt);

    const auto* area = r->item_area();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->id, "items");
    ASSERT_EQ(area->tabs.size(), 2u);
    EXPECT_EQ(area->tabs[1].label, "Bröd");
    EXPECT_FALSE(area->show_tabs);
    EXPECT_TRUE(std::get<PanelWidget::ItemArea>(w[13].kind).show_tabs);
}

TEST_F(panel_layout, a_layout_without_item_area_has_none) {
    auto r = load(layout_of({R"({"type": "clock", "id": "c"})"}));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->item_area(), nullptr);
}

TEST_F(panel_layout, refuses_what_a_typed_reader_refuses) {
    struct Case {
        std::string widget;
        const char* error;
    };
    const Case cases[] = {
        {R"({"type": "BUTTON", "id": "b", "label": "B"})",
         "unknown variant `BUTTON`, expected one of `text`, `buffer`, `led`, `sevensegment`, `image`, "
         "`button`, "
         "`canvas`, `customerdisplay`, `receiptdisplay`, `clock`, `placeholder`, `itemarea` at line 1 column "
         "30"},
        {R"({"id": "b", "label": "B"})", "missing field `type` at line 1 column 38"},
        {R"({"type": 5, "id": "b"})",
         "invalid type: integer `5`, expected variant identifier at line 1 column 23"},
        {R"({"type": "clock", "type": "clock", "id": "c"})", "duplicate field `type` at line 1 column 37"},
        {R"({"type": "clock", "id": "c", "id": "d"})", "duplicate field `id` at line 1 column 46"},
        {R"({"type": "clock"})", "missing field `id` at line 1 column 30"},
        {R"({"type": "button", "id": "b"})", "missing field `label` at line 1 column 42"},
        {R"({"type": "text", "id": "t", "label": "T"})", "missing field `align` at line 1 column 54"},
        {R"({"type": "text", "id": "t", "label": "T", "align": "middle"})",
         "unknown variant `middle`, expected one of `left`, `right`, `center` at line 1 column 72"},
        {R"({"type": "text", "id": "t", "label": "T", "align": {"center": null}})",
         "invalid type: map, expected a string at line 1 column 64"},
        {R"({"type": "buffer", "id": "t", "align": "Left"})",
         "unknown variant `Left`, expected one of `left`, `right`, `center` at line 1 column 58"},
        {R"({"type": "sevensegment", "id": "s", "digits": -1})",
         "invalid value: integer `-1`, expected u32 at line 1 column 61"},
        {R"({"type": "sevensegment", "id": "s", "digits": 4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 69"},
        {R"({"type": "sevensegment", "id": "s", "digits": 1.5})",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 62"},
        {R"({"type": "button", "id": "b", "label": "B", "scancode": 2147483648})",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 79"},
        {R"({"type": "button", "id": "b", "label": "B", "scancode": 205.0})",
         "invalid type: floating point `205.0`, expected i32 at line 1 column 74"},
        {R"({"type": "itemarea", "id": "i", "tabs": [], "show_tabs": null})",
         "invalid type: null, expected a boolean at line 1 column 74"},
        {R"({"type": "itemarea", "id": "i", "tabs": [{}]})", "missing field `label` at line 1 column 56"},
        {R"({"type": "itemarea", "id": "i"})", "missing field `tabs` at line 1 column 44"},
        {R"({"type": "led", "id": 7, "color": "red"})",
         "invalid type: integer `7`, expected a string at line 1 column 36"},
        {"5", "invalid type: integer `5`, expected struct PanelWidget at line 1 column 14"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(layout_of({c.widget})), c.error) << c.widget;

    EXPECT_EQ(error_of(R"({"widgets": []} x)"), "trailing characters at line 1 column 17");
    EXPECT_EQ(error_of(R"({"widgets": [], "widgets": []})"), "duplicate field `widgets` at line 1 column 25");
    EXPECT_EQ(error_of(R"({})"), "missing field `widgets` at line 1 column 2");
    EXPECT_EQ(error_of(R"([])"), "invalid type: sequence, expected struct PanelLayout at line 1 column 0");
}

TEST_F(panel_layout, a_missing_file_is_an_error_naming_the_path) {
    auto r = PanelLayout::load(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, file.string() + ": No such file or directory");
}

TEST_F(panel_layout, fixed_scancodes_must_be_known_to_the_till) {
    struct Case {
        const char* id;
        const char* scancode;
        const char* error;  // "" when the layout passes
    };
    const Case cases[] = {
        {"num5", "205", ""},
        {"num5", "206",
         R"(widget "num5": scancode 206 does not match its own derived scancode 205 - see panel_position::derived_scancode)"},
        {"pos-c", "20000", ""},
        {"pos-g2", "20000",
         R"(widget "pos-g2": scancode 20000 does not match its own derived scancode 20002 - see panel_position::derived_scancode)"},
        {"tab-select", "404", ""},
        {"b", "20000", R"(widget "b": unknown scancode 20000)"},
        {"b", "100", R"(widget "b": unknown scancode 100)"},
        {"b", "111", R"(widget "b": unknown scancode 111)"},
        {"b", "217", R"(widget "b": unknown scancode 217)"},
        {"b", "302", R"(widget "b": unknown scancode 302)"},
        {"b", "405", R"(widget "b": unknown scancode 405)"},
        {"b", "-1", R"(widget "b": unknown scancode -1)"},
        {"b\tc", "5000", R"(widget "b\tc": unknown scancode 5000)"},
        {"b", "101", ""},
        {"b", "110", ""},
        {"b", "200", ""},
        {"b", "213", ""},
        {"b", "216", ""},
        {"b", "300", ""},
        {"b", "301", ""},
        {"b", "400", ""},
        {"b", "404", ""},
        {"b", "null", ""},
        {"num5", "null", ""},
    };
    for (const auto& c : cases) {
        const std::string id = c.id == std::string("b\tc") ? "b\\tc" : c.id;
        EXPECT_EQ(error_of(layout_of({button(id, c.scancode)})), c.error) << c.id << " " << c.scancode;
    }
}

TEST_F(panel_layout, ids_must_be_unique_and_are_checked_before_scancodes) {
    const std::string clock = R"({"type": "clock", "id": "x"})";
    EXPECT_EQ(error_of(layout_of({clock, button("x", "210")})), R"(duplicate widget id "x")");
    EXPECT_EQ(error_of(layout_of({button("x", "999"), clock})), R"(widget "x": unknown scancode 999)");
    EXPECT_EQ(error_of(layout_of({clock, button("x", "999")})), R"(duplicate widget id "x")");
    // Ids are compared byte for byte.
    EXPECT_EQ(error_of(layout_of({clock, R"({"type": "clock", "id": "X"})"})), "");
}

TEST_F(panel_layout, every_button_needs_one_way_to_a_scancode) {
    const std::string clock = R"({"type": "clock", "id": "clk"})";
    struct Case {
        std::vector<std::string> widgets;
        std::vector<std::string> placed;
        const char* error;  // "" when the check passes
    };
    const Case cases[] = {
        {{}, {}, ""},
        {{}, {"latte"}, R"(grid placement references unknown widget id "latte")"},
        {{clock}, {"clk"}, R"(grid placement "clk" is not a button)"},
        {{grid_button("latte"), button("subtotal", "210")}, {"latte"}, ""},
        {{grid_button("latte")}, {"latte", "latte"}, ""},
        {{button("latte", "210")},
         {"latte"},
         R"(button "latte" is placed on the item-area grid but also has a fixed scancode - grid buttons must have scancode: None)"},
        {{grid_button("latte"), grid_button("bulle")},
         {"latte"},
         R"(button "bulle" has no scancode and is not placed on the item-area grid - its scancode can never be derived)"},
        // Every placement is looked at before any button.
        {{grid_button("bulle"), clock}, {"clk"}, R"(grid placement "clk" is not a button)"},
        {{grid_button("bulle")}, {"nope"}, R"(grid placement references unknown widget id "nope")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(grid_error_of(c.widgets, grid_placing(c.placed)), c.error) << layout_of(c.widgets);
    }
}

// The sample data directory, on which the till program starts, must load and
// hold together: every button reaches a scancode and every scancode a binding.
TEST_F(panel_layout, the_sample_config_loads_and_holds_together) {
    const auto config = std::filesystem::path(VEXO_SOURCE_DIR) / "examples/data/config";
    auto keymap = PhysicalKeymap::load(config / "web_keymap.json");
    ASSERT_TRUE(keymap) << keymap.error().message;
    EXPECT_EQ(keymap->codes.size(), 39u);
    auto bindings = KeyBindings::load(config / "key_bindings.json");
    ASSERT_TRUE(bindings) << bindings.error().message;
    auto layout = PanelLayout::load(config / "panel_layout.json");
    ASSERT_TRUE(layout) << layout.error().message;
    auto grid = ItemAreaGrid::load(config / "item_area_grid.json");
    ASSERT_TRUE(grid) << grid.error().message;
    auto checked = layout->validate_against_grid(*grid);
    EXPECT_TRUE(checked) << checked.error().message;

    // Digits and the decimal separator keep their own meaning unmodified.
    const auto has_own_meaning = [](std::int64_t code) {
        return (code >= 200 && code <= 209) || code == 213;
    };
    for (const auto& b : bindings->bindings) {
        EXPECT_FALSE(has_own_meaning(b.scancode) && b.modifiers() == Modifiers{}) << b.scancode;
    }
    const auto* area = layout->item_area();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->tabs.size(), 2u);
    for (const auto& p : grid->placements) {
        EXPECT_LT(p.tab_index, area->tabs.size()) << p.button_id;
        const auto scancode = 5000 + 720 * p.tab_index + 20 * p.y + p.x;
        EXPECT_NE(bindings->find(static_cast<std::uint32_t>(scancode), {}), nullptr) << p.button_id;
    }
    for (const auto& widget : layout->widgets) {
        const auto* b = widget.button();
        if (b == nullptr || !b->scancode || has_own_meaning(*b->scancode)) continue;
        EXPECT_NE(bindings->find(static_cast<std::uint32_t>(*b->scancode), {}), nullptr) << b->id;
    }

    // The same panel with one grid button taken off the grid.
    auto grid_json = nlohmann::ordered_json::parse(TempDir::read(config / "item_area_grid.json"));
    auto& placements = grid_json["placements"];
    const auto te = std::find_if(placements.begin(), placements.end(),
                                 [](const auto& p) { return p["button_id"] == "te"; });
    ASSERT_NE(te, placements.end());
    placements.erase(te);
    dir.write("item_area_grid.json", grid_json.dump(2));
    auto smaller = ItemAreaGrid::load(dir.path() / "item_area_grid.json");
    ASSERT_TRUE(smaller) << smaller.error().message;
    auto refused = layout->validate_against_grid(*smaller);
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().message,
        R"(button "te" has no scancode and is not placed on the item-area grid - its scancode can never be derived)");
}

}  // namespace
