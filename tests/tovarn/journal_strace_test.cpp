// The journal's system calls as strace sees them in a process of its own.
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/cannot_run.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::run_command;
using testing_support::shell_quoted;
using testing_support::TempDir;

// What the driver did to each path, counted by call.
struct Calls {
    std::map<std::string, int> appending_opens;  // opened with O_APPEND
    std::map<std::string, int> writes;
    std::map<std::string, int> syncs;
    std::map<std::string, int> closes;  // of the appending opens
    std::map<std::string, std::vector<int>> write_sizes;
};

Calls trace(const std::vector<std::string>& driver_args, const std::filesystem::path& scratch) {
    const auto log = scratch / "strace.log";
    std::string command = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=openat,write,fsync,close -o " +
                          shell_quoted(log.string()) + " " + shell_quoted(JOURNAL_DRIVER);
    for (const auto& arg : driver_args) command += " " + shell_quoted(arg);
    const auto run = run_command(command);
    EXPECT_EQ(run.status, 0) << command;

    Calls calls;
    std::map<std::string, std::string> open_files;  // fd -> path
    std::set<std::string> appending;                // fds opened with O_APPEND
    const std::regex call(R"re(^(?:\d+ +)?(openat|write|fsync|close)\((.*)\) += (-?\d+))re");
    const std::regex open_args(R"re(^[A-Z_]+, "([^"]*)", ([A-Z_|]+))re");
    std::istringstream lines(TempDir::read(log));
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, call)) continue;
        const std::string name = m[1], args = m[2], result = m[3];
        const std::string fd = args.substr(0, args.find(','));
        if (name == "openat") {
            std::smatch o;
            if (result.front() == '-' || !std::regex_search(args, o, open_args)) continue;
            open_files[result] = o[1];
            if (o[2].str().find("O_APPEND") != std::string::npos) {
                ++calls.appending_opens[o[1]];
                appending.insert(result);
            }
        } else if (const auto it = open_files.find(fd); it != open_files.end()) {
            if (name == "write") {
                ++calls.writes[it->second];
                calls.write_sizes[it->second].push_back(std::stoi(result));
            }
            if (name == "fsync") ++calls.syncs[it->second];
            if (name == "close") {
                if (appending.erase(fd) != 0) ++calls.closes[it->second];
                open_files.erase(it);
            }
        }
    }
    return calls;
}

// `appends` lines went to `file`, each with one open, write, sync and close.
void expect_appends(Calls& calls, const std::string& file, int appends) {
    EXPECT_EQ(calls.appending_opens[file], appends) << file;
    EXPECT_EQ(calls.writes[file], appends) << file;
    EXPECT_EQ(calls.syncs[file], appends) << file;
    EXPECT_EQ(calls.closes[file], appends) << file;
}

class journal_strace : public ::testing::Test {
  protected:
    void SetUp() override {
        if (run_command("strace -qq -e trace=none true 2>/dev/null").status != 0)
            VEXO_CANNOT_RUN("strace cannot trace here");
    }
};

TEST_F(journal_strace, each_append_is_one_open_write_sync_and_close) {
    TempDir dir;
    const auto journal_dir = dir.path() / "data" / "journal";
    const std::string file1 = (journal_dir / "journal_z000001.ndjson").string();
    const std::string file2 = (journal_dir / "journal_z000002.ndjson").string();

    // A new folder: the first line makes the file, and the folder and its
    // parent are forced to disk once, after it.
    std::filesystem::create_directories(dir.path() / "data");
    auto calls = trace({"append", journal_dir.string(), "line", "line", "line"}, dir.path());
    expect_appends(calls, file1, 3);
    EXPECT_EQ(calls.syncs[journal_dir.string()], 1);
    EXPECT_EQ(calls.syncs[(dir.path() / "data").string()], 1);
    for (const int size : calls.write_sizes[file1]) EXPECT_GT(size, 250);

    // Plain appends to the existing file never sync the folder; a Z report
    // moves on to a new file, which syncs it once more.
    calls = trace({"append", journal_dir.string(), "line", "line"}, dir.path());
    expect_appends(calls, file1, 2);
    EXPECT_EQ(calls.syncs[journal_dir.string()], 0);
    EXPECT_EQ(calls.syncs[(dir.path() / "data").string()], 0);

    calls = trace({"append", journal_dir.string(), "line", "z:1", "line", "line"}, dir.path());
    expect_appends(calls, file1, 2);
    expect_appends(calls, file2, 2);
    EXPECT_EQ(calls.syncs[journal_dir.string()], 1);
    EXPECT_EQ(calls.syncs[(dir.path() / "data").string()], 0);
}

}  // namespace
