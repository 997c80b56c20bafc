#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "src/bin/sandrel/bindningar.hpp"
#include "src/item_area_grid.hpp"
#include "src/key_bindings.hpp"
#include "src/panel_layout.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace sandrel::bindningar;
using Json = nlohmann::ordered_json;
using testing_support::TempDir;

const std::filesystem::path kSource(VEXO_SOURCE_DIR);

TEST(bindings_doc, a_binding_added_to_no_file_is_written_alone_in_key_order) {
    TempDir dir;
    const auto file = dir.path() / "config" / "key_bindings.json";
    std::filesystem::create_directories(file.parent_path());
    auto document = read_key_bindings_json(file);
    ASSERT_TRUE(document) << document.error().message;
    EXPECT_EQ(*document, Json::parse(R"({"bindings": []})"));
    add_function_binding(*document, 211, "pay", std::nullopt);
    ASSERT_TRUE(write_key_bindings_json(file, *document));
    const std::string text = TempDir::read(file);
    EXPECT_EQ(text, TempDir::read(kSource / "tests/sandrel/golden/pay_binding_alone.json"));
    EXPECT_EQ(text.back(), '}');
    // The till reads it as the binding meant.
    auto read = tovarn::key_bindings::KeyBindings::load(file);
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_EQ(read->bindings.size(), 1u);
    EXPECT_EQ(read->bindings[0].function, tovarn::key_bindings::BoundFunction::Pay);
}

TEST(bindings_doc, what_the_editor_does_not_know_survives_in_place) {
    TempDir dir;
    const auto file = dir.write("key_bindings.json", R"({"version": 2, "bindings": [
        {"comment": "kaffe", "scancode": 5000, "function": "vgrp", "payload": {"literal": 1}},
        "not a binding",
        {"scancode": 300, "function": "yes"}], "z": null})");
    auto document = read_key_bindings_json(file);
    ASSERT_TRUE(document) << document.error().message;
    add_function_binding(*document, 20004, "z_report", Json{{"literal", 3}});
    ASSERT_TRUE(write_key_bindings_json(file, *document));
    EXPECT_EQ(Json::parse(TempDir::read(file)).dump(),
              R"({"version":2,"bindings":[{"comment":"kaffe","scancode":5000,"function":"vgrp","payload":{"literal":1}},)"
              R"("not a binding",{"scancode":300,"function":"yes"},)"
              R"({"scancode":20004,"modifiers":[],"caps_lock":false,"function":"z_report","payload":{"literal":3}}],"z":null})");
}

TEST(bindings_doc, the_first_binding_at_a_scancode_is_found_and_taken) {
    Json document = Json::parse(R"({"bindings": [
        {"scancode": 300.0, "function": "x_report"},
        {"scancode": "300", "function": "x_report"},
        {"scancode": 9223372036854776108, "function": "x_report"},
        {"function": "x_report"},
        {"scancode": 300, "function": "yes", "n": 1},
        {"scancode": 301, "function": "no"},
        {"scancode": 300, "function": "no", "n": 2}]})");
    ASSERT_NE(binding_at(document, 300), nullptr);
    EXPECT_EQ((*binding_at(document, 300))["n"], 1);
    const auto taken = take_binding_at(document, 300);
    ASSERT_TRUE(taken);
    EXPECT_EQ((*taken)["n"], 1);
    EXPECT_EQ((*binding_at(document, 300))["n"], 2);
    EXPECT_EQ(document["bindings"].size(), 6u);
    EXPECT_EQ(document["bindings"][4]["scancode"], 301);
    ASSERT_TRUE(take_binding_at(document, 300));
    EXPECT_FALSE(take_binding_at(document, 300));
    EXPECT_EQ(binding_at(document, 300), nullptr);
    EXPECT_EQ(document["bindings"].size(), 5u);
}

TEST(bindings_doc, taking_the_plain_bindings_keeps_those_for_modifiers_and_caps_lock) {
    Json document = Json::parse(R"({"bindings": [
        {"scancode": 20000, "function": "void_line"},
        {"scancode": 20000, "function": "card_reconciliation", "modifiers": ["shift"]},
        {"scancode": 20001, "function": "yes"},
        {"scancode": 20000, "function": "clear", "modifiers": [], "caps_lock": false},
        {"scancode": 20000, "function": "no", "caps_lock": true},
        {"scancode": 20000, "function": "x_report", "modifiers": "broken"}]})");
    EXPECT_EQ((*plain_binding_at(document, 20000))["function"], "void_line");
    const auto taken = take_plain_bindings_at(document, 20000);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0]["function"], "void_line");
    EXPECT_EQ(taken[1]["function"], "clear");
    std::vector<std::string> left;
    for (const auto& b : document["bindings"]) left.push_back(b["function"]);
    EXPECT_EQ(left, (std::vector<std::string>{"card_reconciliation", "yes", "no", "x_report"}));
    EXPECT_EQ(plain_binding_at(document, 20000), nullptr);
    EXPECT_EQ((*binding_at(document, 20000))["function"], "card_reconciliation");
}

TEST(bindings_doc, a_document_of_another_shape_finds_and_adds_nothing_but_is_rewritten) {
    TempDir dir;
    const auto file = dir.write("key_bindings.json", R"({"bindings": {"scancode": 211, "function": "pay"}})");
    auto document = read_key_bindings_json(file);
    ASSERT_TRUE(document) << document.error().message;
    EXPECT_EQ(binding_at(*document, 211), nullptr);
    EXPECT_FALSE(take_binding_at(*document, 211));
    EXPECT_TRUE(take_plain_bindings_at(*document, 211).empty());
    add_function_binding(*document, 211, "pay", std::nullopt);
    ASSERT_TRUE(write_key_bindings_json(file, *document));
    EXPECT_EQ(TempDir::read(file), "{\n  \"bindings\": {\n    \"scancode\": 211,\n    \"function\": \"pay\"\n  }\n}");
    for (const char* other : {"[1, 2]", "17", "null"}) {
        Json value = Json::parse(other);
        add_function_binding(value, 1, "pay", std::nullopt);
        EXPECT_EQ(value, Json::parse(other));
        EXPECT_EQ(binding_at(value, 1), nullptr);
    }
}

TEST(bindings_doc, a_file_that_cannot_be_read_says_where_and_why) {
    TempDir dir;
    const auto file = dir.write("key_bindings.json", R"({"bindings": [)");
    auto document = read_key_bindings_json(file);
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error().message.rfind(file.string() + ": ", 0), 0u) << document.error().message;
    auto folder = read_key_bindings_json(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message.rfind(dir.path().string() + ": ", 0), 0u) << folder.error().message;
}

TEST(bindings_doc, payloads_are_checked_as_the_till_reads_them) {
    struct Case {
        const char* payload;
        const char* error;  // "" when accepted
    };
    const Case cases[] = {
        {"null", ""},
        {R"({"literal": -3})", ""},
        {R"({"from_buffer": true})", ""},
        {R"({"text": ""})", ""},
        {R"({"literal": 5, "text": 7})", ""},
        {R"({"from_buffer": false})",
         R"(payload: "payload" must be one of {"literal": N}, {"from_buffer": true} or {"text": "..."})"},
        {R"("1001")", R"(payload: "payload" must be one of {"literal": N}, {"from_buffer": true} or {"text": "..."})"},
        {R"({"literal": 1.5})", R"(payload: "payload.literal" must be an integer)"},
        {R"({"literal": "5"})", R"(payload: "payload.literal" must be an integer)"},
        {R"({"text": 7})", R"(payload: "payload.text" must be a string)"},
    };
    for (const auto& c : cases) {
        const auto checked = tovarn::key_bindings::validate_payload(Json::parse(c.payload));
        EXPECT_EQ(checked ? "" : checked.error().message, c.error) << c.payload;
    }
}

TEST(bindings_doc, widgets_are_named_by_a_buttons_label_or_else_their_id) {
    using tovarn::panel_layout::PanelWidget;
    EXPECT_EQ(widget_label(PanelWidget{PanelWidget::Button{"pay", "Kontant", 211}}), "Kontant");
    EXPECT_EQ(widget_label(PanelWidget{PanelWidget::Placeholder{"pos-h3-1"}}), "pos-h3-1");
    EXPECT_EQ(widget_label(PanelWidget{PanelWidget::Text{"title", "Kassa 1", {}}}), "title");
}

// The sample's three files written by the setup program's writers load in
// the till again and still fit together.
TEST(bindings_doc, the_sample_files_saved_load_again_and_fit_together) {
    TempDir dir;
    const auto sample = kSource / "examples/data/config";
    auto layout = tovarn::panel_layout::PanelLayout::load(sample / "panel_layout.json");
    auto grid = tovarn::item_area_grid::ItemAreaGrid::load(sample / "item_area_grid.json");
    auto document = read_key_bindings_json(sample / "key_bindings.json");
    ASSERT_TRUE(layout && grid && document);
    ASSERT_TRUE(tovarn::panel_layout::PanelLayout::save(dir.path() / "panel_layout.json", *layout));
    ASSERT_TRUE(tovarn::item_area_grid::ItemAreaGrid::save(dir.path() / "item_area_grid.json", *grid));
    ASSERT_TRUE(write_key_bindings_json(dir.path() / "key_bindings.json", *document));
    auto layout_back = tovarn::panel_layout::PanelLayout::load(dir.path() / "panel_layout.json");
    auto grid_back = tovarn::item_area_grid::ItemAreaGrid::load(dir.path() / "item_area_grid.json");
    auto bindings_back = tovarn::key_bindings::KeyBindings::load(dir.path() / "key_bindings.json");
    ASSERT_TRUE(layout_back && grid_back);
    ASSERT_TRUE(bindings_back) << bindings_back.error().message;
    const auto fits = layout_back->validate_against_grid(*grid_back);
    EXPECT_TRUE(fits) << fits.error().message;
    auto original = tovarn::key_bindings::KeyBindings::load(sample / "key_bindings.json");
    ASSERT_TRUE(original);
    EXPECT_EQ(bindings_back->bindings.size(), original->bindings.size());
    EXPECT_EQ(Json::parse(TempDir::read(dir.path() / "key_bindings.json")),
              Json::parse(TempDir::read(sample / "key_bindings.json")));
}

}  // namespace
