#include "src/bin/sandrel/command_line.hpp"

#include <cstddef>

namespace sandrel::command_line {

std::variant<Settings, Exit> parse(const std::vector<std::string>& arguments) {
    Settings settings;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool has_value = i + 1 < arguments.size();
        if (argument == "--data-dir") {
            if (!has_value) return Exit{2, "--data-dir requires a path argument\n"};
            settings.data_dir = arguments[++i];
        } else if (argument == "--http") {
            if (!has_value) return Exit{2, "--http requires an address argument\n"};
            settings.http = arguments[++i];
        } else if (argument == "-h" || argument == "--help") {
            return Exit{0, std::string(kUsage), true};
        } else {
            return Exit{2, "Unknown argument: " + argument + "\n"};
        }
    }
    return settings;
}

}  // namespace sandrel::command_line
