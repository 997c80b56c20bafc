#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "src/item_area_grid.hpp"
#include "src/panel_layout.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::TempDir;
using tovarn::item_area_grid::ItemAreaGrid;
using tovarn::item_area_grid::ItemAreaPlacement;
using tovarn::panel_layout::Align;
using tovarn::panel_layout::PanelLayout;
using tovarn::panel_layout::PanelWidget;

// One widget of every kind, with the options both present and absent.
PanelLayout every_kind() {
    PanelLayout layout;
    auto add = [&layout](PanelWidget::Kind kind) { layout.widgets.push_back(PanelWidget{std::move(kind)}); };
    add(PanelWidget::Text{"title", "Kassa \"1\"", Align::Center});
    add(PanelWidget::Buffer{"buffer", Align::Right});
    add(PanelWidget::Led{"online", "green"});
    add(PanelWidget::SevenSegment{"total", 8});
    add(PanelWidget::Image{"logo", "logo.png"});
    add(PanelWidget::Button{"latte", "Caff\u00e8 latte", std::nullopt});
    add(PanelWidget::Button{"pay", "Kontant", 211});
    add(PanelWidget::Canvas{"canvas"});
    add(PanelWidget::CustomerDisplay{"customer"});
    add(PanelWidget::ReceiptDisplay{"receipt-display"});
    add(PanelWidget::Clock{"clock"});
    add(PanelWidget::Placeholder{"pos-h3-1"});
    add(PanelWidget::ItemArea{"items", {{"Kaffe"}, {"Br\u00f6d"}}, true});
    add(PanelWidget::ItemArea{"hidden-tabs", {}, false});
    return layout;
}

constexpr const char* kEveryKind = R"({
  "widgets": [
    {
      "type": "text",
      "id": "title",
      "label": "Kassa \"1\"",
      "align": "center"
    },
    {
      "type": "buffer",
      "id": "buffer",
      "align": "right"
    },
    {
      "type": "led",
      "id": "online",
      "color": "green"
    },
    {
      "type": "sevensegment",
      "id": "total",
      "digits": 8
    },
    {
      "type": "image",
      "id": "logo",
      "source": "logo.png"
    },
    {
      "type": "button",
      "id": "latte",
      "label": "Caffè latte"
    },
    {
      "type": "button",
      "id": "pay",
      "label": "Kontant",
      "scancode": 211
    },
    {
      "type": "canvas",
      "id": "canvas"
    },
    {
      "type": "customerdisplay",
      "id": "customer"
    },
    {
      "type": "receiptdisplay",
      "id": "receipt-display"
    },
    {
      "type": "clock",
      "id": "clock"
    },
    {
      "type": "placeholder",
      "id": "pos-h3-1"
    },
    {
      "type": "itemarea",
      "id": "items",
      "tabs": [
        {
          "label": "Kaffe"
        },
        {
          "label": "Bröd"
        }
      ]
    },
    {
      "type": "itemarea",
      "id": "hidden-tabs",
      "tabs": [],
      "show_tabs": false
    }
  ]
})";

TEST(layout_writers, every_widget_kind_is_written_in_key_order_and_loads_back_equal) {
    TempDir dir;
    const auto file = dir.path() / "panel_layout.json";
    ASSERT_TRUE(PanelLayout::save(file, every_kind()));
    EXPECT_EQ(TempDir::read(file), kEveryKind);
    auto back = PanelLayout::load(file);
    ASSERT_TRUE(back) << back.error().message;
    ASSERT_EQ(back->widgets.size(), every_kind().widgets.size());
    EXPECT_EQ(back->serialise(), kEveryKind);
    const auto& area = std::get<PanelWidget::ItemArea>(back->widgets.back().kind);
    EXPECT_FALSE(area.show_tabs);
    EXPECT_EQ(back->widgets[6].button()->scancode, 211);
    EXPECT_EQ(back->widgets[5].button()->scancode, std::nullopt);
}

TEST(layout_writers, an_empty_layout_and_an_empty_grid_are_written_with_empty_arrays) {
    EXPECT_EQ(PanelLayout{}.serialise(), "{\n  \"widgets\": []\n}");
    EXPECT_EQ(ItemAreaGrid{}.serialise(), "{\n  \"placements\": []\n}");
}

TEST(layout_writers, keys_the_records_do_not_hold_are_dropped_on_save) {
    TempDir dir;
    const auto file = dir.write("panel_layout.json", R"({"widgets": [
        {"id": "pay", "colour": "red", "type": "button", "scancode": 211, "label": "Kontant"}], "version": 2})");
    auto layout = PanelLayout::load(file);
    ASSERT_TRUE(layout) << layout.error().message;
    ASSERT_TRUE(PanelLayout::save(file, *layout));
    EXPECT_EQ(TempDir::read(file), R"({
  "widgets": [
    {
      "type": "button",
      "id": "pay",
      "label": "Kontant",
      "scancode": 211
    }
  ]
})");
}

TEST(layout_writers, a_placement_has_six_keys_or_seven_with_its_concept_override_last) {
    TempDir dir;
    const auto file = dir.path() / "item_area_grid.json";
    const ItemAreaGrid grid{{{"latte", 0, 2, 0, 2, 2, std::nullopt}, {"te", 1, 19, 35, 1, 1, "Kaffe"}}};
    ASSERT_TRUE(ItemAreaGrid::save(file, grid));
    EXPECT_EQ(TempDir::read(file), R"({
  "placements": [
    {
      "button_id": "latte",
      "tab_index": 0,
      "x": 2,
      "y": 0,
      "width": 2,
      "height": 2
    },
    {
      "button_id": "te",
      "tab_index": 1,
      "x": 19,
      "y": 35,
      "width": 1,
      "height": 1,
      "concept_override": "Kaffe"
    }
  ]
})");
    auto back = ItemAreaGrid::load(file);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->serialise(), grid.serialise());
}

TEST(layout_writers, the_referenced_button_ids_hold_each_placed_button_once) {
    const std::vector<ItemAreaPlacement> placements{
        {"latte", 0, 0, 0, 1, 1, {}}, {"latte", 1, 0, 0, 1, 1, {}}, {"te", 1, 1, 0, 1, 1, {}}};
    EXPECT_EQ(PanelLayout::referenced_button_ids(placements), (std::set<std::string>{"latte", "te"}));
    EXPECT_TRUE(PanelLayout::referenced_button_ids({}).empty());
}

TEST(layout_writers, the_sample_layout_and_grid_saved_load_again_and_fit_together) {
    TempDir dir;
    const std::filesystem::path sample = std::filesystem::path(VEXO_SOURCE_DIR) / "examples/data/config";
    auto layout = PanelLayout::load(sample / "panel_layout.json");
    auto grid = ItemAreaGrid::load(sample / "item_area_grid.json");
    ASSERT_TRUE(layout) << layout.error().message;
    ASSERT_TRUE(grid) << grid.error().message;
    ASSERT_TRUE(PanelLayout::save(dir.path() / "panel_layout.json", *layout));
    ASSERT_TRUE(ItemAreaGrid::save(dir.path() / "item_area_grid.json", *grid));
    auto layout_back = PanelLayout::load(dir.path() / "panel_layout.json");
    auto grid_back = ItemAreaGrid::load(dir.path() / "item_area_grid.json");
    ASSERT_TRUE(layout_back) << layout_back.error().message;
    ASSERT_TRUE(grid_back) << grid_back.error().message;
    const auto fits = layout_back->validate_against_grid(*grid_back);
    EXPECT_TRUE(fits) << fits.error().message;
    // The sample holds no key the records drop, so the documents are equal.
    for (const char* name : {"panel_layout.json", "item_area_grid.json"}) {
        EXPECT_EQ(nlohmann::ordered_json::parse(TempDir::read(dir.path() / name)),
                  nlohmann::ordered_json::parse(TempDir::read(sample / name)))
            << name;
    }
}

}  // namespace
