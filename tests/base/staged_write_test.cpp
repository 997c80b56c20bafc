#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/src/file_io.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::TempDir;

// Every name in the folder, sorted, so a left-over temporary file shows.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(staged_write, every_file_is_replaced_and_no_temporary_is_left) {
    TempDir dir;
    const auto layout = dir.write("config/panel_layout.json", "old layout");
    const auto bindings = dir.path() / "config" / "key_bindings.json";
    const std::vector<base::StagedFile> files{{layout, "new layout"}, {bindings, "new bindings"}};
    ASSERT_TRUE(base::write_files_atomic(files));
    EXPECT_EQ(TempDir::read(layout), "new layout");
    EXPECT_EQ(TempDir::read(bindings), "new bindings");
    EXPECT_EQ(names_in(dir.path() / "config"), (std::vector<std::string>{"key_bindings.json", "panel_layout.json"}));
}

TEST(staged_write, a_temporary_that_cannot_be_written_changes_no_file) {
    TempDir dir;
    const auto layout = dir.write("config/panel_layout.json", "old layout");
    const auto positions = dir.write("config/panel_positions.json", "old positions");
    const auto missing = dir.path() / "gone" / "key_bindings.json";
    const std::vector<base::StagedFile> files{{layout, "new layout"}, {missing, "new"}, {positions, "new"}};
    const auto result = base::write_files_atomic(files);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("gone"), std::string::npos) << result.error().message;
    EXPECT_EQ(TempDir::read(layout), "old layout");
    EXPECT_EQ(TempDir::read(positions), "old positions");
    EXPECT_EQ(names_in(dir.path() / "config"),
              (std::vector<std::string>{"panel_layout.json", "panel_positions.json"}));
    EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
}

TEST(staged_write, a_failed_rename_keeps_the_files_before_it_and_cleans_up_after_it) {
    TempDir dir;
    const auto layout = dir.write("config/panel_layout.json", "old layout");
    // A non-empty folder in the second file's place: its temporary file is
    // written, but the rename over the folder fails.
    dir.write("config/panel_positions.json/keep", "x");
    const auto positions = dir.path() / "config" / "panel_positions.json";
    const auto bindings = dir.write("config/key_bindings.json", "old bindings");
    const std::vector<base::StagedFile> files{{layout, "new layout"}, {positions, "new"}, {bindings, "new"}};
    const auto result = base::write_files_atomic(files);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message.rfind(positions.string() + ": ", 0), 0u) << result.error().message;
    EXPECT_EQ(TempDir::read(layout), "new layout");
    EXPECT_EQ(TempDir::read(bindings), "old bindings");
    EXPECT_EQ(names_in(dir.path() / "config"),
              (std::vector<std::string>{"key_bindings.json", "panel_layout.json", "panel_positions.json"}));
}

}  // namespace
