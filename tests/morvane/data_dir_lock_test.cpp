#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "src/data_dir_lock.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::TempDir;
using tovarn::data_dir_lock::lock;

// The sample data directory, with a control unit at a port where nothing
// answers, so that the till starts at once and journals only its identity line.
fs::path sample_data_copy(const TempDir& dir) {
    const fs::path data = dir.path() / "data";
    fs::copy(fs::path(VEXO_SOURCE_DIR) / "examples/data", data, fs::copy_options::recursive);
    dir.write("data/config/cleancash.json", R"({"cleancash":{"websocketUrl":"ws://127.0.0.1:1/ws"}})");
    return data;
}

std::vector<std::string> till_command(const fs::path& data) {
    return {"/bin/sh", "-c",
            fmt::format("exec {} --data-dir {} --http 127.0.0.1:0 --ws 127.0.0.1:0 2>&1", MORVANE_PROGRAM,
                        testing_support::shell_quoted(data.string()))};
}

// Waits until the till has journaled its start, which it does after locking.
std::string journal_once_written(const fs::path& data) {
    const fs::path file = data / "journal/journal_z000001.ndjson";
    for (int i = 0; i < 200; ++i) {
        std::string text = TempDir::read(file);
        if (!text.empty() && text.back() == '\n') return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "waited 10 s for the first till to journal its start in " << file;
    return {};
}

TEST(data_dir_lock, a_second_till_on_the_same_data_directory_ends_having_written_nothing) {
    TempDir dir;
    const fs::path data = sample_data_copy(dir);
    ChildProcess first(till_command(data));
    ASSERT_TRUE(first.started());
    const std::string journal = journal_once_written(data);
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(TempDir::read(data / "journal/.lock"), fmt::format("{}\n", first.pid()));

    ChildProcess second(till_command(data));
    ASSERT_TRUE(second.started());
    std::string output;
    while (auto line = second.read_line(std::chrono::seconds(10))) output += *line + "\n";
    EXPECT_EQ(second.wait(), 1);
    EXPECT_EQ(output, fmt::format("Datamappen {} används redan av en annan kassa (pid {})\n", data.string(),
                                  first.pid()));
    EXPECT_EQ(TempDir::read(data / "journal/journal_z000001.ndjson"), journal)
        << "the second till wrote into the first one's journal";
    EXPECT_EQ(TempDir::read(data / "journal/.lock"), fmt::format("{}\n", first.pid()));
}

TEST(data_dir_lock, a_killed_till_leaves_the_lock_free_at_once) {
    TempDir dir;
    const fs::path data = sample_data_copy(dir);
    ChildProcess holder(till_command(data));
    ASSERT_TRUE(holder.started());
    ASSERT_FALSE(journal_once_written(data).empty());
    EXPECT_FALSE(lock(data, data / "journal"));

    ASSERT_EQ(::kill(holder.pid(), SIGKILL), 0);
    EXPECT_EQ(holder.wait(), -1);
    const auto taken = lock(data, data / "journal");
    EXPECT_TRUE(taken) << taken.error().message;
    EXPECT_EQ(TempDir::read(data / "journal/.lock"), fmt::format("{}\n", ::getpid()));
}

// The lock is one per open of the file, so a second take in this process is
// refused just as another till's would be.
TEST(data_dir_lock, the_refusal_names_the_holder_or_the_reason) {
    TempDir dir;
    const fs::path data = dir.path() / "shop";
    const auto held = lock(data, data / "journal");
    ASSERT_TRUE(held) << held.error().message;
    EXPECT_TRUE(fs::is_directory(data / "journal")) << "the folder is made when missing";

    const auto again = lock(data, data / "journal");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message,
              fmt::format("Datamappen {} används redan av en annan kassa (pid {})", data.string(), ::getpid()));

    struct Case {
        const char* lock_file;
        const char* pid;
    };
    for (const Case& c : {Case{"", "okänd"}, Case{"12ab\n", "okänd"}, Case{"4711\n", "4711"}}) {
        dir.write("shop/journal/.lock", c.lock_file);
        const auto refused = lock(data, data / "journal");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message,
                  fmt::format("Datamappen {} används redan av en annan kassa (pid {})", data.string(), c.pid));
    }

    // A data directory that is a file cannot hold a journal folder.
    const fs::path file = dir.write("plain_file", "x");
    const auto blocked = lock(file, file / "journal");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message, fmt::format("Datamappen {} kan inte låsas: Not a directory", file.string()));
}

TEST(data_dir_lock, a_till_that_cannot_lock_ends_with_the_reason) {
    TempDir dir;
    const fs::path data = sample_data_copy(dir);
    dir.write("data/journal", "x");
    const auto run = testing_support::run_command(
        fmt::format("{} --data-dir {} --http 127.0.0.1:0 --ws 127.0.0.1:0 2>&1", MORVANE_PROGRAM,
                    testing_support::shell_quoted(data.string())));
    EXPECT_EQ(run.status, 1);
    const std::string refusal = fmt::format("Datamappen {} kan inte låsas: Not a directory\n", data.string());
    EXPECT_TRUE(run.output.ends_with(refusal)) << run.output;
}

// A start refused by what it reads leaves the folder as it found it: no
// journal folder, no lock file, no counters.db.
TEST(data_dir_lock, a_refused_start_leaves_nothing_behind) {
    struct Case {
        const char* name;
        std::function<fs::path(const TempDir&)> folder;
        const char* arguments;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"started in a folder that is no data directory",
         [](const TempDir& dir) {
             fs::create_directories(dir.path() / "somewhere");
             return dir.path() / "somewhere";
         },
         "--http --ws", "Invalid panel layout config at "},
        {"broken logic settings",
         [](const TempDir& dir) {
             const fs::path data = sample_data_copy(dir);
             dir.write("data/config/logic_settings.json", R"({"amount_entry": {"decimal_places": -1}})");
             return data;
         },
         "--http 127.0.0.1:0 --ws 127.0.0.1:0", "Invalid logic settings config at "},
        {"broken keymap",
         [](const TempDir& dir) {
             const fs::path data = sample_data_copy(dir);
             dir.write("data/config/web_keymap.json", R"({"PAY": "KeyQ"})");
             return data;
         },
         "--http 127.0.0.1:0 --ws 127.0.0.1:0", "Invalid web keymap config at "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = c.folder(dir);
        const auto before = TempDir::tree(folder);
        const auto run = testing_support::run_command(fmt::format(
            "cd {} && {} {} 2>&1", testing_support::shell_quoted(folder.string()), MORVANE_PROGRAM, c.arguments));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_EQ(TempDir::tree(folder), before) << run.output;
    }
}

}  // namespace
