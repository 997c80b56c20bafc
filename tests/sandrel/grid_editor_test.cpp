#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/bin/sandrel/grid_editor.hpp"
#include "tests/sandrel/grid_fixture.hpp"

namespace {

using Json = nlohmann::ordered_json;
using sandrel::rutnat::parse_placement_fields;
using testing_support::GridFixture;
using testing_support::TempDir;

constexpr const char* kBadPlacement = R"(400 {"error":"missing/invalid tab_index, x, y, width or height"})";

Json at(std::int64_t tab, std::int64_t x, std::int64_t y, Json body) {
    body["tab_index"] = tab;
    body["x"] = x;
    body["y"] = y;
    return body;
}

// Each body posted to `target` gets its answer; an empty one stands for a 400
// with the grid validator's text.
void expect_answers(const GridFixture& grid, std::string_view target,
                    std::span<const std::pair<Json, std::string>> cases) {
    for (const auto& [body, answer] : cases) {
        const auto got = grid.post(target, body);
        if (answer.empty()) {
            EXPECT_EQ(got.substr(0, 14), R"(400 {"error":")") << body.dump();
        } else {
            EXPECT_EQ(got, answer) << body.dump();
        }
    }
}

TEST(grid_editor, placement_fields_are_non_negative_integers_that_fit_the_grid_types) {
    struct Case {
        const char* body;
        bool taken;
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {R"({"tab_index":1,"x":3,"y":2})", true, 1, 1},
        {R"({"tab_index":1,"x":3,"y":2,"width":2,"height":3})", true, 2, 3},
        {R"({"tab_index":1,"x":3,"y":2,"width":2.0,"height":-1})", true, 1, 1},
        {R"({"tab_index":18446744073709551615,"x":4294967295,"y":0})", true, 1, 1},
        {R"({"tab_index":1,"x":2.0,"y":2})", false, 0, 0},
        {R"({"tab_index":1,"x":-1,"y":2})", false, 0, 0},
        {R"({"tab_index":1,"x":"3","y":2})", false, 0, 0},
        {R"({"tab_index":1,"x":3})", false, 0, 0},
        {R"({"tab_index":-1,"x":3,"y":2})", false, 0, 0},
        {R"({"tab_index":1,"x":4294967299,"y":2})", false, 0, 0},
        {R"({"tab_index":1,"x":3,"y":4294967296})", false, 0, 0},
        {R"({"tab_index":1,"x":3,"y":2,"width":4294967297})", false, 0, 0},
        {R"([1,2,3])", false, 0, 0},
    };
    for (const auto& c : cases) {
        const auto placement = parse_placement_fields(Json::parse(c.body), "b");
        ASSERT_EQ(placement.has_value(), c.taken) << c.body;
        if (!placement) continue;
        EXPECT_EQ(placement->button_id, "b");
        EXPECT_EQ(placement->width, c.width) << c.body;
        EXPECT_EQ(placement->height, c.height) << c.body;
        EXPECT_FALSE(placement->concept_override);
    }
}

TEST(grid_editor, placements_show_their_scancode_and_the_label_of_their_widget) {
    using tovarn::panel_layout::PanelLayout;
    using tovarn::panel_layout::PanelWidget;
    PanelLayout layout{{PanelWidget{PanelWidget::Button{"kaffe", "Kaffe", std::nullopt}},
                        PanelWidget{PanelWidget::Text{"title", "Kassa", {}}}}};
    const std::vector<tovarn::item_area_grid::ItemAreaPlacement> placements{
        {"kaffe", 1, 3, 2, 2, 1, "dryck"},
        {"title", 0, 0, 0, 1, 1, std::nullopt},
        {"borta", 0, 1, 0, 1, 1, std::nullopt}};
    EXPECT_EQ(sandrel::rutnat::grid_placements_json(placements, layout).dump(),
              R"([{"button_id":"kaffe","tab_index":1,"x":3,"y":2,"width":2,"height":1,"scancode":5763,)"
              R"("concept_override":"dryck","label":"Kaffe"},)"
              R"({"button_id":"title","tab_index":0,"x":0,"y":0,"width":1,"height":1,"scancode":5000,)"
              R"("concept_override":null,"label":"title"},)"
              R"({"button_id":"borta","tab_index":0,"x":1,"y":0,"width":1,"height":1,"scancode":5001,)"
              R"("concept_override":null}])");
}

TEST(grid_editor, refused_additions_write_nothing) {
    GridFixture grid;
    const auto before = grid.snapshot();
    const std::pair<Json, std::string> cases[] = {
        {at(1, 3, 2, {{"group_number", "7"}}), R"(400 {"error":"missing group_number or function"})"},
        {at(1, 3, 2, {{"function", 5}}), R"(400 {"error":"missing group_number or function"})"},
        {at(1, 3, 2, {{"group_number", 7}}), R"(400 {"error":"no product group with number 7"})"},
        {at(1, 3, 2, {{"function", "vgrp"}}), R"(400 {"error":"unknown function \"vgrp\""})"},
        {at(1, 3, 2, {{"function", "pay"}, {"payload", {{"text", 5}}}}),
         R"(400 {"error":"ogiltigt värde: payload: \"payload.text\" must be a string"})"},
        {{{"group_number", 4}, {"tab_index", 1}, {"x", 3}}, kBadPlacement},
        {Json::parse(R"({"group_number":4,"tab_index":1,"x":2.0,"y":2})"), kBadPlacement},
        {at(1, -1, 2, {{"group_number", 4}}), kBadPlacement},
        {Json::parse(R"({"group_number":4,"tab_index":1,"x":4294967299,"y":2})"), kBadPlacement},
        {at(5, 3, 2, {{"group_number", 4}}), R"(400 {"error":"no tab at index 5"})"},
        {at(0, 0, 0, {{"group_number", 4}, {"width", 2}}), ""},  // over bryggkaffe
        {at(0, 19, 10, {{"group_number", 4}, {"width", 2}}), ""},
        {at(0, 0, 36, {{"group_number", 4}}), ""},
    };
    expect_answers(grid, "/grid/add_button", cases);
    EXPECT_EQ(grid.snapshot(), before);
    EXPECT_EQ(grid.server().ask("POST", "/grid/add_button", "{"), R"(400 {"error":"invalid JSON body"})");
}

TEST(grid_editor, an_added_button_gets_its_cell_id_widget_placement_and_the_only_plain_binding) {
    GridFixture grid;
    Json stale = grid.bindings();
    stale.push_back(Json{{"scancode", 5763}, {"function", "clear"}});
    stale.push_back(Json{{"scancode", 5763}, {"function", "void_line"}, {"modifiers", {"shift"}}});
    grid.set_bindings(stale);

    EXPECT_EQ(grid.post("/grid/add_button", at(1, 3, 2, {{"group_number", 4}, {"function", "nope"}})),
              R"(200 {"ok":true,"button_id":"grid-1-3-2"})");
    const Json bindings = grid.bindings();
    EXPECT_EQ(
        bindings.back().dump(),
        R"({"scancode":5763,"modifiers":[],"caps_lock":false,"function":"vgrp","payload":{"literal":4}})");
    std::vector<std::string> at_5763;
    for (const auto& b : bindings) {
        if (b["scancode"] == 5763) at_5763.push_back(b["function"]);
    }
    EXPECT_EQ(at_5763, (std::vector<std::string>{"void_line", "vgrp"}));
    EXPECT_EQ(grid.file("panel_layout.json")["widgets"].back().dump(),
              R"({"type":"button","id":"grid-1-3-2","label":"Kombo"})");
    EXPECT_EQ(grid.file("item_area_grid.json")["placements"].back().dump(),
              R"({"button_id":"grid-1-3-2","tab_index":1,"x":3,"y":2,"width":1,"height":1})");

    EXPECT_EQ(grid.post("/grid/add_button", at(0, 10, 10, {{"function", "card_reconciliation"}})),
              R"(200 {"ok":true,"button_id":"grid-0-10-10"})");
    EXPECT_EQ(grid.file("panel_layout.json")["widgets"].back()["label"], "K-Avs");
    EXPECT_EQ(grid.bindings().back().dump(),
              R"({"scancode":5210,"modifiers":[],"caps_lock":false,"function":"card_reconciliation"})");
    EXPECT_EQ(
        grid.post("/grid/add_button", at(0, 11, 10, {{"function", "pay"}, {"payload", {{"literal", 5}}}})),
        R"(200 {"ok":true,"button_id":"grid-0-11-10"})");
    EXPECT_EQ(grid.bindings().back()["payload"].dump(), R"({"literal":5})");
}

TEST(grid_editor, a_moved_button_takes_its_binding_along_and_keeps_its_id) {
    GridFixture grid;
    ASSERT_EQ(grid.post("/grid/add_button", at(1, 3, 2, {{"group_number", 4}})),
              R"(200 {"ok":true,"button_id":"grid-1-3-2"})");
    Json bindings = grid.bindings();
    bindings.back()["label"] = "Kombo!";
    bindings.push_back(Json{{"scancode", 5765}, {"function", "clear"}});
    grid.set_bindings(bindings);

    EXPECT_EQ(grid.post("/grid/move_button", at(1, 5, 2, {{"button_id", "grid-1-3-2"}, {"width", 2}})),
              R"(200 {"ok":true})");
    EXPECT_EQ(
        grid.bindings().back().dump(),
        R"({"scancode":5765,"modifiers":[],"caps_lock":false,"function":"vgrp","payload":{"literal":4},"label":"Kombo!"})");
    EXPECT_EQ(grid.bindings().size(), bindings.size() - 1) << "the stale plain binding at 5765 went";
    EXPECT_EQ(grid.file("item_area_grid.json")["placements"].back().dump(),
              R"({"button_id":"grid-1-3-2","tab_index":1,"x":5,"y":2,"width":2,"height":1})");
    EXPECT_EQ(grid.post("/grid/add_button", at(1, 3, 2, {{"group_number", 4}})),
              R"j(400 {"error":"button id \"grid-1-3-2\" already exists (pick a different cell)"})j");

    // The sample's first button keeps its concept_override; a button without a
    // binding gets none. Within one tab the layout is not even read.
    std::filesystem::remove(grid.config() / "panel_layout.json");
    grid.set_bindings(Json::array());
    EXPECT_EQ(grid.post("/grid/move_button", at(0, 10, 10, {{"button_id", "bryggkaffe"}})),
              R"(200 {"ok":true})");
    EXPECT_EQ(grid.file("item_area_grid.json")["placements"][0]["concept_override"], "Kaffe");
    EXPECT_EQ(grid.bindings(), Json::array());
}

TEST(grid_editor, refused_moves_write_nothing) {
    GridFixture grid;
    const auto before = grid.snapshot();
    const std::pair<Json, std::string> cases[] = {
        {at(1, 5, 2, {}), R"(400 {"error":"missing button_id"})"},
        {at(1, 5, 2, {{"button_id", 5}}), R"(400 {"error":"missing button_id"})"},
        {{{"button_id", "latte"}, {"tab_index", 0}, {"x", 1}}, kBadPlacement},
        {at(0, 4294967299, 2, {{"button_id", "latte"}}), kBadPlacement},
        {at(1, 5, 2, {{"button_id", "borta"}}), R"(404 {"error":"no placement for button_id \"borta\""})"},
        {at(5, 5, 2, {{"button_id", "latte"}}), R"(400 {"error":"no tab at index 5"})"},
        {at(0, 0, 0, {{"button_id", "latte"}}), ""},
        {at(0, 19, 0, {{"button_id", "latte"}, {"width", 2}}), ""},
    };
    expect_answers(grid, "/grid/move_button", cases);
    EXPECT_EQ(grid.snapshot(), before);
}

TEST(grid_editor, removing_drops_the_placement_the_first_binding_and_an_unplaced_widget) {
    GridFixture grid;
    Json bindings = grid.bindings();
    bindings.push_back(Json{{"scancode", 5004}, {"function", "clear"}});
    grid.set_bindings(bindings);
    EXPECT_EQ(grid.post("/grid/remove_button", {{"button_id", "cappuccino"}}), R"(200 {"ok":true})");
    std::vector<std::string> at_5004;
    for (const auto& b : grid.bindings()) {
        if (b["scancode"] == 5004) at_5004.push_back(b["function"]);
    }
    EXPECT_EQ(at_5004, std::vector<std::string>{"clear"});
    const auto ids = [&grid](const char* file, const char* list, const char* key) {
        std::vector<std::string> found;
        const Json document = grid.file(file);
        for (const auto& item : document[list]) found.push_back(item[key]);
        return found;
    };
    const auto widgets = ids("panel_layout.json", "widgets", "id");
    EXPECT_EQ(std::count(widgets.begin(), widgets.end(), "cappuccino"), 0);

    // A button placed on two tabs loses its first placement only.
    EXPECT_EQ(grid.post("/grid/remove_button", {{"button_id", "kaffe-och-bulle"}}), R"(200 {"ok":true})");
    const auto placements = ids("item_area_grid.json", "placements", "button_id");
    EXPECT_EQ(std::count(placements.begin(), placements.end(), "kaffe-och-bulle"), 1);
    EXPECT_EQ(grid.file("item_area_grid.json")["placements"].back()["tab_index"], 1);
    const auto kept = ids("panel_layout.json", "widgets", "id");
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "kaffe-och-bulle"), 1);
    for (const auto& b : grid.bindings()) EXPECT_NE(b["scancode"], 5042);

    const auto before = grid.snapshot();
    EXPECT_EQ(grid.post("/grid/remove_button", Json::object()), R"(400 {"error":"missing button_id"})");
    EXPECT_EQ(grid.post("/grid/remove_button", {{"button_id", "cappuccino"}}),
              R"(404 {"error":"no placement for button_id \"cappuccino\""})");
    EXPECT_EQ(grid.snapshot(), before);
}

// The editor keeps its files in memory between edits. Whatever changes on
// disk meanwhile, in place and at the same length too, is what the next edit
// builds on or refuses, as a fresh read would.
TEST(grid_editor, edits_build_on_the_files_as_they_stand_on_disk) {
    GridFixture grid;
    ASSERT_EQ(grid.post("/grid/add_button", at(1, 3, 2, {{"group_number", 4}})),
              R"(200 {"ok":true,"button_id":"grid-1-3-2"})");
    std::string text = TempDir::read(grid.config() / "key_bindings.json");
    const auto literal = text.rfind(R"("literal": 4)");
    ASSERT_NE(literal, std::string::npos);
    text[literal + 11] = '5';
    grid.write("key_bindings.json", text);
    ASSERT_EQ(grid.post("/grid/move_button", at(1, 5, 2, {{"button_id", "grid-1-3-2"}})), R"(200 {"ok":true})");
    EXPECT_EQ(
        grid.bindings().back().dump(),
        R"({"scancode":5765,"modifiers":[],"caps_lock":false,"function":"vgrp","payload":{"literal":5}})");

    Json placements = grid.file("item_area_grid.json");
    placements["placements"].erase(placements["placements"].size() - 1);
    grid.write("item_area_grid.json", placements.dump(2));
    EXPECT_EQ(grid.post("/grid/remove_button", {{"button_id", "grid-1-5-2"}}),
              R"(404 {"error":"no placement for button_id \"grid-1-5-2\""})");

    Json layout = grid.file("panel_layout.json");
    layout["widgets"].push_back(layout["widgets"].back());
    grid.write("panel_layout.json", layout.dump(2));
    const auto before = grid.snapshot();
    const auto refusal = tovarn::panel_layout::PanelLayout::load(grid.config() / "panel_layout.json");
    ASSERT_FALSE(refusal);
    const std::string answer = "500 " + Json{{"error", refusal.error().message}}.dump();
    EXPECT_EQ(grid.post("/grid/add_button", at(1, 6, 2, {{"group_number", 4}})), answer);
    EXPECT_EQ(grid.snapshot(), before);
}

TEST(grid_editor, the_state_lists_tabs_placements_and_the_grid_bindings) {
    GridFixture grid;
    grid.set_bindings(Json::parse(R"([
        {"scancode":4999,"function":"vgrp","payload":{"literal":9}},
        {"scancode":5001,"function":"vgrp","payload":{"literal":12}},
        {"scancode":5002,"function":"pay","label":"Betala"},
        {"scancode":5003.0,"function":"pay"},
        {"scancode":5004,"function":"vgrp","payload":{"literal":"1"}},
        {"scancode":5001,"function":"vgrp","payload":{"literal":13}},
        "no binding"])"));
    const auto answer = grid.server().ask("GET", "/grid_state");
    ASSERT_EQ(answer.substr(0, 4), "200 ") << answer;
    const Json state = Json::parse(answer.substr(4));
    EXPECT_EQ(state["tabs"].dump(), R"([{"label":"Kaffe"},{"label":"Bröd"}])");
    EXPECT_EQ(state["placements"].size(), 9u);
    EXPECT_EQ(state["placements"][0]["label"], "Bryggkaffe");
    EXPECT_EQ(state["bindings"].dump(), R"({"5001":13})");
    EXPECT_EQ(state["function_bindings"].dump(), R"({"5002":"pay","5004":"vgrp"})");
    EXPECT_EQ(state["payloads"].dump(), R"({"5001":{"literal":13},"5002":null,"5004":{"literal":"1"}})");
    EXPECT_EQ(state["faces"].dump(), R"({"5002":{"label":"Betala","image":null,"concept":null}})");

    // Other methods and a query string are left to the later routers.
    EXPECT_NE(grid.server().ask("GET", "/grid_state?x=1").substr(0, 3), "200");
    EXPECT_NE(
        grid.server().ask("PUT", "/grid/add_button", at(1, 3, 2, {{"group_number", 4}}).dump()).substr(0, 3),
        "200");
    EXPECT_NE(grid.server().ask("GET", "/grid/remove_button").substr(0, 3), "200");
}

TEST(grid_editor, concurrent_additions_all_land_in_every_file) {
    GridFixture grid;
    std::vector<std::string> answers(20);
    {
        std::vector<std::jthread> clients;
        for (int i = 0; i < 20; ++i) {
            clients.emplace_back([&grid, &answers, i] {
                answers[i] = grid.post("/grid/add_button", at(1, i % 10, 10 + i / 10, {{"group_number", 2}}));
            });
        }
    }
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(answers[i],
                  fmt::format(R"(200 {{"ok":true,"button_id":"grid-1-{}-{}"}})", i % 10, 10 + i / 10));
    }
    EXPECT_EQ(grid.file("item_area_grid.json")["placements"].size(), 9u + 20u);
    EXPECT_EQ(grid.file("panel_layout.json")["widgets"].size(), 44u + 20u);
    EXPECT_EQ(grid.bindings().size(), 27u + 20u);
}

}  // namespace
