#pragma once

#include <cstdio>
#include <string>

#include <sys/wait.h>

namespace testing_support {

struct CommandOutput {
    int status = -1;     // the shell's exit status
    std::string output;  // what the command wrote to standard output
};

// Runs `command` through the shell, as tests drive tools such as sqlite3.
inline CommandOutput run_command(const std::string& command) {
    CommandOutput result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// `text` as one shell word, whatever quotes it holds.
inline std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace testing_support
