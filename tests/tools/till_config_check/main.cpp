// Checks a data directory as the till would start on it, for the editor
// scripts after each edit: the key bindings, the panel positions and the
// function concepts through their readers, then the till's own check of the
// panel, the grid and the bindings. Prints every error and warning and exits
// 1 when there was any.

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/bin/morvane/startup.hpp"
#include "src/data_paths.hpp"
#include "src/function_concepts.hpp"
#include "src/key_bindings.hpp"
#include "src/panel_position.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: till_config_check DATA_DIR\n", stderr);
        return 2;
    }
    const auto paths = tovarn::data_paths::DataPaths::from_data_dir(argv[1]);
    std::vector<std::string> faults;
    if (auto bindings = tovarn::key_bindings::KeyBindings::load(paths.key_bindings_path); !bindings) {
        faults.push_back(bindings.error().message + "\n");
    }
    if (auto positions = tovarn::panel_position::PanelPositions::load(paths.panel_positions_path); !positions) {
        faults.push_back(positions.error().message + "\n");
    }
    if (auto concepts = tovarn::function_concepts::FunctionConcepts::load(paths.function_concepts_path); !concepts) {
        faults.push_back(concepts.error().message + "\n");
    }
    const auto check = morvane::main::check_panel(paths);
    faults.insert(faults.end(), check.warnings.begin(), check.warnings.end());
    if (check.error) faults.push_back(*check.error);
    for (const auto& fault : faults) fmt::print("{}", fault);
    return faults.empty() ? 0 : 1;
}
