#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/src/config_file.hpp"
#include "base/src/file_io.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::TempDir;

TEST(atomic_write, replaces_the_file_pretty_printed_and_leaves_no_temporary) {
    TempDir dir;
    const auto file = dir.write("config/vat_rates.json", "old");
    nlohmann::ordered_json value = {{"rates", {{{"index", 1}, {"percent", 25}}}}, {"name", "Kaffe"}};
    ASSERT_TRUE(base::write_json_file(file, value));
    EXPECT_EQ(TempDir::read(file),
              "{\n  \"rates\": [\n    {\n      \"index\": 1,\n      \"percent\": 25\n    }\n  ],\n"
              "  \"name\": \"Kaffe\"\n}");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(atomic_write, secrets_are_created_with_the_given_mode) {
    TempDir dir;
    const auto file = dir.path() / "kassanyckel.txt";
    ASSERT_TRUE(base::write_file_atomic(file, "nyckel", 0600));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Mode of `path`, or -1 when it cannot be read.
int mode_of(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Whatever the umask lets through, what the programs write and make for the
// shop is the owner's and the group's alone; folders already there keep theirs.
TEST(atomic_write, files_and_folders_are_the_owners_and_the_groups_alone) {
    TempDir dir;
    const mode_t old_mask = ::umask(0);
    const auto json = dir.path() / "config" / "vat_rates.json";
    std::filesystem::create_directories(json.parent_path());
    const bool wrote_json = base::write_json_file(json, nlohmann::json::object()).ok();
    const bool wrote_file = base::write_file_atomic(dir.path() / "voucher_z000001.si", "#FLAGGA 0").ok();
    const auto folders = base::create_folders(dir.path() / "export" / "kassa-1_voucher_z000001");
    ::chmod(dir.path().c_str(), 0700);
    const auto again = base::create_folders(dir.path() / "export/");
    const auto on_a_file = base::create_folders(dir.path() / "voucher_z000001.si" / "x");
    ::umask(old_mask);
    EXPECT_TRUE(wrote_json);
    EXPECT_TRUE(wrote_file);
    EXPECT_EQ(mode_of(json), 0640);
    EXPECT_EQ(mode_of(dir.path() / "voucher_z000001.si"), 0640);
    ASSERT_TRUE(folders) << folders.error().message;
    EXPECT_EQ(mode_of(dir.path() / "export"), 0750);
    EXPECT_EQ(mode_of(dir.path() / "export" / "kassa-1_voucher_z000001"), 0750);
    EXPECT_TRUE(again);
    EXPECT_EQ(mode_of(dir.path()), 0700);
    ASSERT_FALSE(on_a_file);
    EXPECT_EQ(on_a_file.error().message, (dir.path() / "voucher_z000001.si").string() + ": Not a directory");
}

TEST(atomic_write, a_failed_write_leaves_the_old_file_whole) {
    TempDir dir;
    // The target is a non-empty folder: the rename over it fails after the
    // temporary file was written.
    const auto target = dir.path() / "settings.json";
    dir.write("settings.json/keep", "x");
    const auto result = base::write_file_atomic(target, "new");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find(target.string()), std::string::npos);
    EXPECT_EQ(TempDir::read(target / "keep"), "x");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
              1);

    const auto old_file = dir.write("logic.json", "old content");
    EXPECT_FALSE(base::write_file_atomic(dir.path() / "missing-folder" / "logic.json", "new"));
    EXPECT_EQ(TempDir::read(old_file), "old content");
}

TEST(atomic_write, a_streamed_file_stands_whole_or_not_at_all) {
    TempDir dir;
    const auto file = dir.write("export.xml", "old");
    const auto pieces = [](int count, bool fail_at_end) {
        return [count, fail_at_end](const base::ByteSink& sink) -> base::Status {
            for (int i = 0; i < count; ++i) {
                if (auto written = sink("piece;"); !written) return written;
            }
            if (fail_at_end) return base::fail(base::Error{"the journal went away"});
            return {};
        };
    };
    const auto failed = base::replace_file_atomic_streamed(file, pieces(1000, true));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, file.string() + ": the journal went away");
    EXPECT_EQ(TempDir::read(file), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
              1);

    ASSERT_TRUE(base::replace_file_atomic_streamed(file, pieces(3, false)));
    EXPECT_EQ(TempDir::read(file), "piece;piece;piece;");
}

// Callers word the two failures apart: the new file could not be written, or
// could not take the old one's place.
TEST(atomic_write, a_failed_rename_is_told_from_a_failed_write) {
    TempDir dir;
    dir.write("logo.png/keep", "x");
    const auto renaming = base::replace_file_atomic(dir.path() / "logo.png", "new");
    ASSERT_FALSE(renaming);
    EXPECT_TRUE(renaming.error().renaming);
    const auto writing = base::replace_file_atomic(dir.path() / "missing-folder" / "logo.png", "new");
    ASSERT_FALSE(writing);
    EXPECT_FALSE(writing.error().renaming);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
              1);
}

// A caller may check the new file before it takes the old one's place.
TEST(atomic_write, the_new_file_can_be_checked_between_the_two_steps) {
    TempDir dir;
    const auto file = dir.write("card_payment.json", "old");
    const auto temporary = base::write_temporary_beside(file, "new");
    ASSERT_TRUE(temporary) << temporary.error().message;
    EXPECT_EQ(temporary->parent_path(), file.parent_path());
    EXPECT_EQ(TempDir::read(*temporary), "new");
    EXPECT_EQ(TempDir::read(file), "old");
    ASSERT_TRUE(base::rename_over(*temporary, file));
    EXPECT_EQ(TempDir::read(file), "new");
    EXPECT_EQ(TempDir::names(dir.path()), std::set<std::string>{"card_payment.json"});

    // A rename that fails takes the temporary file away with it.
    dir.write("folder.json/keep", "x");
    const auto second = base::write_temporary_beside(dir.path() / "folder.json", "new");
    ASSERT_TRUE(second);
    const auto refused = base::rename_over(*second, dir.path() / "folder.json");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().renaming);
    EXPECT_EQ(refused.error().message.rfind((dir.path() / "folder.json").string() + ": ", 0), 0u);
    EXPECT_EQ(TempDir::names(dir.path()), (std::set<std::string>{"card_payment.json", "folder.json"}));
}

TEST(atomic_write, invalid_utf8_is_replaced_not_refused) {
    EXPECT_EQ(base::pretty_json(nlohmann::json("a\xff")), "\"a\xEF\xBF\xBD\"");
}

TEST(atomic_write, reading_tells_a_missing_file_from_other_failures) {
    TempDir dir;
    auto missing = base::read_text_file(dir.path() / "none.json");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().not_found);
    auto folder = base::read_text_file(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_FALSE(folder.error().not_found);
    auto latin1 = base::read_text_file(dir.write("latin1.json", "{\"a\":\"\xe5\"}"));
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error().message, "stream did not contain valid UTF-8");
}

}  // namespace
