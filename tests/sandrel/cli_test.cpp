#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "src/bin/sandrel/command_line.hpp"

namespace {

using sandrel::command_line::Exit;
using sandrel::command_line::Settings;

// What the command line gives, as one line a test can compare.
std::string outcome(const std::vector<std::string>& arguments) {
    const auto parsed = sandrel::command_line::parse(arguments);
    if (const auto* exit = std::get_if<Exit>(&parsed)) {
        return "exit " + std::to_string(exit->status) + (exit->to_stdout ? " stdout " : " stderr ") + exit->text;
    }
    const auto& settings = std::get<Settings>(parsed);
    return "run " + settings.data_dir + " " + settings.http;
}

TEST(sandrel_cli, arguments_are_read_left_to_right_and_the_first_end_decides) {
    struct Case {
        std::vector<std::string> arguments;
        std::string outcome;
    };
    const std::string usage = "Usage: sandrel [--data-dir <dir>] [--http <addr>]\n";
    const Case cases[] = {
        {{}, "run . 127.0.0.1:8092"},
        {{"--data-dir", "a", "--data-dir", "b"}, "run b 127.0.0.1:8092"},
        {{"--http", "0.0.0.0:9000", "--data-dir", "/srv/shop"}, "run /srv/shop 0.0.0.0:9000"},
        {{"--http", ""}, "run . "},
        {{"--http"}, "exit 2 stderr --http requires an address argument\n"},
        {{"--data-dir"}, "exit 2 stderr --data-dir requires a path argument\n"},
        {{"--data-dir", "--http"}, "run --http 127.0.0.1:8092"},
        {{"-h"}, "exit 0 stdout " + usage},
        {{"--help"}, "exit 0 stdout " + usage},
        {{"--http", "0.0.0.0:8092", "-h"}, "exit 0 stdout " + usage},
        {{"-h", "--verbose"}, "exit 0 stdout " + usage},
        {{"--verbose", "-h"}, "exit 2 stderr Unknown argument: --verbose\n"},
        {{"--HELP"}, "exit 2 stderr Unknown argument: --HELP\n"},
        {{"--http=0.0.0.0:8092"}, "exit 2 stderr Unknown argument: --http=0.0.0.0:8092\n"},
        {{"-H"}, "exit 2 stderr Unknown argument: -H\n"},
        {{"extra"}, "exit 2 stderr Unknown argument: extra\n"},
        {{"--data-dir", "x", "--http"}, "exit 2 stderr --http requires an address argument\n"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += "[" + a + "]";
        EXPECT_EQ(outcome(c.arguments), c.outcome) << shown;
    }
}

}  // namespace
