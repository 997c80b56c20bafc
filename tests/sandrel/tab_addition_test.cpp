#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tests/sandrel/grid_fixture.hpp"

namespace {

using Json = nlohmann::ordered_json;
using testing_support::GridFixture;

ino_t inode(const std::filesystem::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    return info.st_ino;
}

TEST(tab_addition, a_tab_without_ten_keys_to_copy_rewrites_the_layout_only) {
    GridFixture grid;
    const auto grid_inode = inode(grid.config() / "item_area_grid.json");
    const auto bindings_inode = inode(grid.config() / "key_bindings.json");
    const auto layout_inode = inode(grid.config() / "panel_layout.json");
    EXPECT_EQ(grid.post("/grid/add_tab", {{"label", "Kaffe"}}), R"(200 {"ok":true,"tab_index":2})");
    EXPECT_NE(inode(grid.config() / "panel_layout.json"), layout_inode);
    EXPECT_EQ(grid.post("/grid/add_tab", {{"label", ""}}), R"(200 {"ok":true,"tab_index":3})");
    EXPECT_EQ(inode(grid.config() / "item_area_grid.json"), grid_inode);
    EXPECT_EQ(inode(grid.config() / "key_bindings.json"), bindings_inode);
    EXPECT_EQ(grid.file("panel_layout.json")["widgets"][7]["tabs"].dump(),
              R"([{"label":"Kaffe"},{"label":"Bröd"},{"label":"Kaffe"},{"label":""}])");

    const auto before = grid.snapshot();
    for (const char* body : {R"({"label":5})", R"({})", R"([])"}) {
        EXPECT_EQ(grid.server().ask("POST", "/grid/add_tab", body), R"(400 {"error":"missing label"})")
            << body;
    }
    EXPECT_EQ(grid.snapshot(), before);
}

// Tab 0 gets keys of every kind the copy must tell apart.
TEST(tab_addition, the_ten_key_block_of_the_first_tab_is_copied_with_every_binding_key) {
    GridFixture grid;
    Json layout = grid.file("panel_layout.json");
    Json placements = grid.file("item_area_grid.json");
    Json bindings = grid.bindings();
    const auto key = [&](const char* id, int x, int y, const char* type) {
        Json widget{{"type", type}, {"id", id}, {"label", id}};
        if (std::string_view(type) == "text") widget["align"] = "left";
        layout["widgets"].push_back(std::move(widget));
        placements["placements"].push_back(
            Json{{"button_id", id}, {"tab_index", 0}, {"x", x}, {"y", y}, {"width", 1}, {"height", 1}});
    };
    key("sju", 16, 0, "button");
    bindings.push_back(
        Json::parse(R"({"scancode":5016,"modifiers":[],"caps_lock":false,"function":"tenkey_digit",)"
                    R"("payload":{"literal":7},"concept":"siffra"})"));
    key("kontant", 16, 1, "button");
    bindings.push_back(Json{{"scancode", 5036}, {"function", "pay"}});
    key("kort", 17, 0, "button");  // its cell on tab 2 is taken by a leftover widget
    bindings.push_back(Json{{"scancode", 5017}, {"function", "pay_card"}});
    layout["widgets"].push_back(Json{{"type", "button"}, {"id", "grid-2-17-0"}, {"label", "gammal"}});
    key("rubrik", 18, 0, "text");  // not a button
    bindings.push_back(Json{{"scancode", 5018}, {"function", "pay_swish"}});
    key("rensa", 15, 0, "button");  // the first binding decides
    bindings.push_back(Json{{"scancode", 5015}, {"function", "clear"}});
    bindings.push_back(Json{{"scancode", 5015}, {"function", "pay"}});
    key("tom", 14, 0, "button");                                          // no binding at all
    bindings.push_back(Json{{"scancode", 6456}, {"function", "clear"}});  // stale at the copy's cell
    grid.write("panel_layout.json", layout.dump(2));
    grid.write("item_area_grid.json", placements.dump(2));
    grid.set_bindings(bindings);

    EXPECT_EQ(grid.post("/grid/add_tab", {{"label", "Kaffe"}}), R"(200 {"ok":true,"tab_index":2})");
    const Json widgets = grid.file("panel_layout.json")["widgets"];
    EXPECT_EQ(widgets[widgets.size() - 2].dump(), R"({"type":"button","id":"grid-2-16-0","label":"sju"})");
    EXPECT_EQ(widgets.back().dump(), R"({"type":"button","id":"grid-2-16-1","label":"kontant"})");
    const Json added = grid.file("item_area_grid.json")["placements"];
    EXPECT_EQ(added.size(), placements["placements"].size() + 2);
    EXPECT_EQ(added.back().dump(),
              R"({"button_id":"grid-2-16-1","tab_index":2,"x":16,"y":1,"width":1,"height":1})");
    const Json now = grid.bindings();
    ASSERT_EQ(now.size(), bindings.size() + 1);
    EXPECT_EQ(now[now.size() - 2].dump(),
              R"({"scancode":6456,"modifiers":[],"caps_lock":false,)"
              R"("function":"tenkey_digit","payload":{"literal":7},"concept":"siffra"})");
    EXPECT_EQ(now.back().dump(), R"({"scancode":6476,"function":"pay"})");
}

TEST(tab_addition, a_layout_without_an_item_area_is_refused) {
    GridFixture grid;
    Json layout = grid.file("panel_layout.json");
    layout["widgets"].erase(7);
    grid.write("panel_layout.json", layout.dump(2));
    const auto before = grid.snapshot();
    EXPECT_EQ(grid.post("/grid/add_tab", {{"label", "Kaffe"}}),
              R"(500 {"error":"panel_layout.json has no ItemArea widget"})");
    EXPECT_EQ(grid.snapshot(), before);
}

}  // namespace
