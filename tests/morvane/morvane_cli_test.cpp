#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "src/bin/morvane/startup.hpp"
#include "src/data_paths.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using morvane::main::Exit;
using morvane::main::Settings;
using testing_support::TempDir;

TEST(morvane_cli, options_take_the_next_argument_and_the_last_one_wins) {
    const auto parsed = morvane::main::parse_command_line(
        {"--http", "--ws", "--data-dir", "a", "--data-dir", "b", "--ws", "[::1]:0"});
    ASSERT_TRUE(std::holds_alternative<Settings>(parsed));
    const auto& s = std::get<Settings>(parsed);
    EXPECT_EQ(s.http, "--ws");
    EXPECT_EQ(s.data_dir, "b");
    EXPECT_EQ(s.ws, "[::1]:0");

    const auto defaults = std::get<Settings>(morvane::main::parse_command_line({}));
    EXPECT_EQ(defaults.data_dir, ".");
    EXPECT_EQ(defaults.http, "127.0.0.1:8090");
    EXPECT_EQ(defaults.ws, "127.0.0.1:8091");
}

TEST(morvane_cli, help_and_errors_end_the_parse_where_they_stand) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string text;
        bool to_stdout;
    };
    const std::string usage(morvane::main::kUsage);
    const std::vector<Case> cases = {
        {{"--ws"}, 2, "--ws requires an address argument\n", false},
        {{"--http"}, 2, "--http requires an address argument\n", false},
        {{"--data-dir"}, 2, "--data-dir requires a path argument\n", false},
        {{"-h", "--bogus"}, 0, usage, true},
        {{"--help"}, 0, usage, true},
        {{"--bogus", "-h"}, 2, "Unrecognized argument: --bogus\n", false},
        {{"--http=1:2"}, 2, "Unrecognized argument: --http=1:2\n", false},
        {{"-H"}, 2, "Unrecognized argument: -H\n", false},
        {{"--ws", "x", "-h", "--ws"}, 0, usage, true},
    };
    for (const auto& c : cases) {
        const auto parsed = morvane::main::parse_command_line(c.arguments);
        ASSERT_TRUE(std::holds_alternative<Exit>(parsed)) << c.arguments[0];
        const auto& exit = std::get<Exit>(parsed);
        EXPECT_EQ(exit.status, c.status) << c.arguments[0];
        EXPECT_EQ(exit.text, c.text) << c.arguments[0];
        EXPECT_EQ(exit.to_stdout, c.to_stdout) << c.arguments[0];
    }
}

TEST(morvane_cli, the_program_ends_with_the_parse_status) {
    using testing_support::run_command;
    const std::string program = MORVANE_PROGRAM;
    auto alone = run_command(program + " --ws 2>&1");
    EXPECT_EQ(alone.status, 2);
    EXPECT_EQ(alone.output, "--ws requires an address argument\n");
    auto help = run_command(program + " -h --bogus 2>/dev/null");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output, std::string(morvane::main::kUsage));
    auto bogus = run_command(program + " --bogus -h 2>&1");
    EXPECT_EQ(bogus.status, 2);
    EXPECT_EQ(bogus.output, "Unrecognized argument: --bogus\n");
}

TEST(morvane_cli, server_info_is_compact_in_its_key_order) {
    EXPECT_EQ(morvane::main::server_info(8091, {}),
              R"({"ws_port":8091,"decimal_places":0,"key_sound":{"click":true,"error":true,"volume":0.3}})");
}

// A data directory with a panel of two tabs and the grid and bindings given.
class PanelDir {
  public:
    PanelDir(const std::string& grid, const std::string& bindings, const std::string& panel = kPanel) {
        dir_.write("config/panel_layout.json", panel);
        dir_.write("config/item_area_grid.json", grid);
        if (!bindings.empty()) dir_.write("config/key_bindings.json", bindings);
    }
    morvane::main::PanelCheck check() const {
        return morvane::main::check_panel(tovarn::data_paths::DataPaths::from_data_dir(dir_.path()));
    }
    std::string path(const std::string& name) const { return (dir_.path() / "config" / name).string(); }

    static constexpr const char* kPanel = R"({"widgets": [
      {"type": "itemarea", "id": "items",
       "tabs": [{"label": "A"}, {"label": "B"}]},
      {"type": "button", "id": "a", "label": "A"},
      {"type": "button", "id": "b", "label": "B"},
      {"type": "button", "id": "five", "label": "5", "scancode": 205},
      {"type": "button", "id": "dec", "label": ",", "scancode": 213},
      {"type": "button", "id": "sub", "label": "S", "scancode": 210}
    ]})";

  private:
    TempDir dir_;
};

std::string placement(const std::string& id, int tab, int x, int y) {
    return R"({"button_id": ")" + id + R"(", "tab_index": )" + std::to_string(tab) + R"(, "x": )" +
           std::to_string(x) + R"(, "y": )" + std::to_string(y) + R"(, "width": 1, "height": 1})";
}

TEST(morvane_cli, the_panel_check_warns_about_unbound_buttons) {
    // The binding of 5021 needs shift, so "b" counts as unbound; 205 and 213
    // work without a binding, 210 does not.
    const PanelDir dir(R"({"placements": [)" + placement("a", 0, 0, 0) + "," + placement("b", 1, 1, 1) + "]}",
                       R"({"bindings": [{"scancode": 5000, "function": "subtotal"},
                          {"scancode": 5741, "function": "subtotal", "modifiers": ["shift"]}]})");
    const auto check = dir.check();
    ASSERT_FALSE(check.error) << *check.error;
    EXPECT_EQ(check.warnings,
              (std::vector<std::string>{"Warning: item area grid placement \"b\" (derived scancode 5741) has "
                                        "no matching key_bindings.json "
                                        "entry - this button will render but do nothing when pressed\n",
                                        "Warning: fixed panel button \"sub\" (scancode 210) has no matching "
                                        "key_bindings.json entry - this "
                                        "button will render but do nothing when pressed\n"}));
}

TEST(morvane_cli, a_broken_bindings_file_gives_no_warnings_here) {
    const PanelDir dir(R"({"placements": [)" + placement("a", 0, 0, 0) + "," + placement("b", 0, 1, 0) + "]}",
                       R"({"bindings": 7})");
    const auto check = dir.check();
    EXPECT_FALSE(check.error);
    EXPECT_TRUE(check.warnings.empty());
}

TEST(morvane_cli, the_panel_check_refuses_a_grid_that_does_not_fit_the_panel) {
    const std::string no_area = R"({"widgets": [
      {"type": "button", "id": "a", "label": "A"}]})";
    const PanelDir tabless(R"({"placements": [)" + placement("a", 0, 0, 0) + "]}", "", no_area);
    EXPECT_EQ(tabless.check().error,
              "Invalid item area grid config at " + tabless.path("item_area_grid.json") +
                  ": placement \"a\" claims tab_index 0, but panel_layout.json defines 0 tab(s)\n");

    // Two placements on one cell never get as far as their scancodes: the
    // grid's own reader refuses the overlap.
    const PanelDir twice(
        R"({"placements": [)" + placement("b", 0, 0, 0) + "," + placement("a", 0, 0, 0) + "]}", "");
    ASSERT_TRUE(twice.check().error);
    EXPECT_TRUE(twice.check().error->starts_with("Invalid item area grid config at " +
                                                 twice.path("item_area_grid.json") + ": "));
    EXPECT_NE(twice.check().error->find("overlaps"), std::string::npos) << *twice.check().error;

    const PanelDir missing(R"({"placements": [)" + placement("nobody", 0, 0, 0) + "]}", "");
    ASSERT_TRUE(missing.check().error);
    EXPECT_TRUE(missing.check().error->starts_with("Invalid panel layout at " +
                                                   missing.path("panel_layout.json") + ": "));

    const PanelDir broken("{", "");
    ASSERT_TRUE(broken.check().error);
    EXPECT_TRUE(broken.check().error->starts_with("Invalid item area grid config at " +
                                                  broken.path("item_area_grid.json") + ": "));
}

}  // namespace
