#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The setup program's command line.
namespace sandrel::command_line {

inline constexpr std::string_view kUsage = "Usage: sandrel [--data-dir <dir>] [--http <addr>]\n";

struct Settings {
    std::string data_dir = ".";
    std::string http = "127.0.0.1:8092";  // bound, printed and announced as written
};

// The end of the process that the command line asks for: help, or an error.
struct Exit {
    int status = 0;
    std::string text;  // with its line end
    bool to_stdout = false;
};

// The arguments after the program name, left to right: the first one that
// ends the program decides, and a repeated option keeps its last value.
std::variant<Settings, Exit> parse(const std::vector<std::string>& arguments);

}  // namespace sandrel::command_line
