#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include <sys/wait.h>

#include <gtest/gtest.h>

namespace testing_support {

struct CommandOutput {
    int status = -1;     // the shell's exit status
    std::string output;  // what the command wrote to standard output
};

inline std::string shell_quoted(const std::string& text);

// Runs `command` through the shell, as tests drive tools such as sqlite3. A
// command still running at the deadline is killed and fails the test, named.
inline CommandOutput run_command(const std::string& command,
                                 std::chrono::seconds limit = std::chrono::seconds(240)) {
    CommandOutput result;
    const std::string bounded =
        "timeout -k 5 " + std::to_string(limit.count()) + " sh -c " + shell_quoted(command);
    FILE* pipe = ::popen(bounded.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // timeout's own statuses: the command ran out of time (and was killed).
    if (result.status == 124 || result.status == 137)
        ADD_FAILURE() << "waited " << limit.count() << " s for `" << command << "` to end";
    return result;
}

// `text` as one shell word, whatever quotes it holds.
inline std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace testing_support
