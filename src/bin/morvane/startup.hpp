#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/data_paths.hpp"
#include "src/logic_settings.hpp"

// The till program's start: the command line, the cross-checks of the panel,
// the grid and the bindings, and the wiring of every thread.
namespace morvane::main {

inline constexpr std::string_view kUsage =
    "Usage: morvane [--data-dir <dir>] [--http <addr>] [--ws <addr>]\n";

// Said after a start-up message about a missing or broken data directory.
inline constexpr std::string_view kHint =
    "Hint: --data-dir must point at the directory that holds config/, journal/ and counters.db "
    "(run from src/bin/morvane/, pass --data-dir ..).";

struct Settings {
    std::string data_dir = ".";
    std::string http = "127.0.0.1:8090";
    std::string ws = "127.0.0.1:8091";
};

// The end of the process that the command line asks for: help, or an error.
struct Exit {
    int status = 0;
    std::string text;  // with its line end
    bool to_stdout = false;
};

// The arguments after the program name, left to right; the last value of an
// option wins and help stops the parse where it stands.
std::variant<Settings, Exit> parse_command_line(const std::vector<std::string>& arguments);

// What the panel, the grid and the bindings say together before anything
// starts: warnings (each with its line end) and the first fatal message.
struct PanelCheck {
    std::vector<std::string> warnings;
    std::optional<std::string> error;
};
PanelCheck check_panel(const tovarn::data_paths::DataPaths& paths);

// The compact JSON text of /server_info.json.
std::string server_info(std::uint16_t ws_port, const tovarn::logic_settings::LogicSettings& logic);

// The whole program; returns only for an exit status.
int run(int argc, char** argv);

}  // namespace morvane::main
