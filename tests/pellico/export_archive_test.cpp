#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pellico/src/export.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace export_ = pellico::export_;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;
using testing_support::TempDir;

constexpr const char* voucher_characters = "voucher id may only contain a-z, A-Z, 0-9, '_' and '-'";
constexpr const char* name_characters = "export file name may only contain a-z, A-Z, 0-9, '_' and '-'";

TEST(export_archive, voucher_ids) {
    const struct {
        std::string id;
        const char* error;
    } cases[] = {
        {"Z0042", nullptr},
        {std::string(64, 'z'), nullptr},
        {"Z-1_a", nullptr},
        {std::string(65, 'z'), "voucher id must be 1-64 characters"},
        {"", "voucher id must be 1-64 characters"},
        {".hidden", "voucher id must not start with a dot"},
        {"..", "voucher id must not start with a dot"},
        {"Z 1", voucher_characters},
        {"Zå", voucher_characters},
        {"Z1/..", voucher_characters},
        {std::string("Z\xff", 2), voucher_characters},
    };
    for (const auto& c : cases) {
        const auto valid = export_::validate_segment(c.id, "voucher id");
        if (c.error == nullptr) {
            EXPECT_TRUE(valid) << c.id;
        } else {
            ASSERT_FALSE(valid) << c.id;
            EXPECT_EQ(valid.error(), c.error) << c.id;
        }
    }
}

TEST(export_archive, file_names) {
    const struct {
        std::string name;
        const char* error;
    } cases[] = {
        {"bokforing.si", nullptr},
        {"Z-1_a.xml", nullptr},
        {"x.se", nullptr},
        {"verifikat.pdf", nullptr},
        {std::string(64, 'a') + ".pdf", nullptr},
        {std::string(65, 'a') + ".pdf", "export file name must be 1-64 characters"},
        {"bokforing.SI", R"(export file extension must be one of si, se, pdf, xml (got "SI"))"},
        {"bokforing.txt", R"(export file extension must be one of si, se, pdf, xml (got "txt"))"},
        {"x.", R"(export file extension must be one of si, se, pdf, xml (got ""))"},
        {"rapport", "export file name must have an extension"},
        {"", "export file name must have an extension"},
        {".pdf", "export file name must not start with a dot"},
        {"..", "export file name must not start with a dot"},
        {"a.b.pdf", name_characters},
        {"a b.pdf", name_characters},
    };
    for (const auto& c : cases) {
        const auto valid = export_::validate_name(c.name);
        if (c.error == nullptr) {
            EXPECT_TRUE(valid) << c.name;
        } else {
            ASSERT_FALSE(valid) << c.name;
            EXPECT_EQ(valid.error(), c.error) << c.name;
        }
    }
}

TEST(export_archive, store_and_load) {
    TempDir dir;
    const auto folder = dir.path() / "export";  // missing: made with the voucher folder
    const auto path = export_::store(folder, "Z0042", "bokforing.si", "#FLAGGA 0\n");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(path->path, folder / "Z0042" / "bokforing.si");
    EXPECT_FALSE(path->replaced);
    const auto again = export_::store(folder, "Z0042", "bokforing.si", "#FLAGGA 1\n");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->replaced);
    EXPECT_EQ(*export_::load(folder, "Z0042", "bokforing.si"), "#FLAGGA 1\n");
    const auto kept = export_::store(folder, "Z0042", "bokforing.si", "#FLAGGA 2\n", export_::Replacing::refused);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), path->path.string() + ": already exists; only the till may replace it");
    EXPECT_EQ(*export_::load(folder, "Z0042", "bokforing.si"), "#FLAGGA 1\n");
    EXPECT_EQ(testing_support::TempDir::names(folder / "Z0042"), std::set<std::string>{"bokforing.si"});

    const std::string limit(export_::max_file_bytes, 'x');
    ASSERT_TRUE(export_::store(folder, "Z0043", "verifikat.pdf", limit));
    EXPECT_EQ(export_::load(folder, "Z0043", "verifikat.pdf")->size(), limit.size());

    const struct {
        std::string voucher, name, bytes, error;
    } refused[] = {
        {"Z0044", "verifikat.pdf", limit + "x", "file is larger than 8388608 bytes"},
        {"Z0044", "verifikat.pdf", "", "refusing to store an empty file"},
        {"Z0044", "x.txt", "", R"(export file extension must be one of si, se, pdf, xml (got "txt"))"},
        {"..", "verifikat.pdf", "x", "voucher id must not start with a dot"},
        {"Z0044", "../../x.si", "x", "export file name must not start with a dot"},
    };
    for (const auto& c : refused) {
        const auto stored = export_::store(folder, c.voucher, c.name, c.bytes);
        ASSERT_FALSE(stored) << c.error;
        EXPECT_EQ(stored.error(), c.error);
    }
    EXPECT_FALSE(fs::exists(folder / "Z0044"));

    const auto missing = export_::load(folder, "Z0042", "verifikat.pdf");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (folder / "Z0042" / "verifikat.pdf").string() + ": No such file or directory");
    EXPECT_EQ(export_::load(folder, "Z0042", "x.txt").error(),
              R"(export file extension must be one of si, se, pdf, xml (got "txt"))");
}

TEST(export_archive, a_voucher_folder_linked_out_of_the_archive_is_neither_listed_nor_used) {
    TempDir dir;
    const auto folder = dir.path() / "export";
    const auto elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    const auto secret = dir.write("elsewhere/bokforing.si", "hemligt");
    ASSERT_TRUE(export_::store(folder, "Z2", "bokforing.si", "x"));
    fs::create_symlink(elsewhere, folder / "Z1");
    // A file linked out of a real voucher folder.
    fs::create_symlink(secret, folder / "Z2" / "verifikat.pdf");

    EXPECT_THAT(*export_::list(folder), ElementsAre("Z2"));
    const auto through_link = export_::load(folder, "Z1", "bokforing.si");
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error(), (folder / "Z1" / "bokforing.si").string() + ": leads outside the export folder");
    EXPECT_FALSE(export_::load(folder, "Z2", "verifikat.pdf"));
    EXPECT_FALSE(export_::store(folder, "Z1", "bokforing.si", "overwritten"));
    EXPECT_FALSE(export_::files_for(folder, "Z1"));
    EXPECT_THAT(export_::files_for(folder, "Z2")->attachments, IsEmpty());
    EXPECT_EQ(TempDir::read(secret), "hemligt");
}

TEST(export_archive, list_keeps_valid_voucher_folders_in_byte_order) {
    TempDir dir;
    const auto folder = dir.path() / "export";
    EXPECT_THAT(*export_::list(folder), IsEmpty());  // no folder yet
    for (const auto* name : {"Z9", "Z10", "a", ".git", "a b", "B"}) fs::create_directories(folder / name);
    dir.write("export/Z11", "a plain file");
    fs::create_symlink(folder / "Z9", folder / "Z12");  // a link that stays inside counts
    EXPECT_THAT(*export_::list(folder), ElementsAre("B", "Z10", "Z12", "Z9", "a"));
    const auto not_a_folder = export_::list(dir.path() / "export" / "Z11");
    ASSERT_FALSE(not_a_folder);
    EXPECT_THAT(not_a_folder.error(), StartsWith((folder / "Z11").string() + ": "));
}

TEST(export_archive, files_for_groups_a_voucher_folder) {
    TempDir dir;
    const auto folder = dir.path() / "export";
    for (const auto* name : {"b.se", "a.si", "v.pdf", "export.xml", "notes", "X.PDF"}) {
        dir.write(fs::path("export/Z1") / name, "x");
    }
    fs::create_directories(folder / "Z1" / "sub.pdf");  // not a file
    const auto files = export_::files_for(folder, "Z1");
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(files->sie, "a.si");
    EXPECT_THAT(files->attachments, ElementsAre("v.pdf"));
    EXPECT_THAT(files->other, ElementsAre("X.PDF", "b.se", "export.xml", "notes"));

    const auto none = export_::files_for(folder, "nothing-here");
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->sie);
    EXPECT_THAT(none->attachments, IsEmpty());
    EXPECT_THAT(none->other, IsEmpty());
    EXPECT_EQ(export_::files_for(folder, "a b").error(), voucher_characters);
}

TEST(export_archive, concurrent_stores_of_one_file_never_mix) {
    TempDir dir;
    std::vector<std::string> contents;
    for (int t = 0; t < 8; ++t) contents.push_back(std::string(20000 + t * 1000, static_cast<char>('a' + t)));
    std::vector<int> failures(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                if (!export_::store(dir.path(), "Z1", "bokforing.si", contents[t])) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(8, 0));
    const auto stored = TempDir::read(dir.path() / "Z1" / "bokforing.si");
    EXPECT_NE(std::find(contents.begin(), contents.end(), stored), contents.end());
    EXPECT_EQ(testing_support::TempDir::names(dir.path() / "Z1"), std::set<std::string>{"bokforing.si"});
}

TEST(export_archive, a_store_cut_short_leaves_the_old_file_whole) {
    TempDir dir;
    ASSERT_TRUE(export_::store(dir.path(), "Z1", "verifikat.pdf", "%PDF old"));
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const auto stored = export_::store(dir.path(), "Z1", "verifikat.pdf", std::string(100000, 'p'));
        ::_exit(!stored && stored.error().find("File too large") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the store did not fail with the system's text";
    EXPECT_EQ(TempDir::read(dir.path() / "Z1" / "verifikat.pdf"), "%PDF old");
    EXPECT_EQ(testing_support::TempDir::names(dir.path() / "Z1"), std::set<std::string>{"verifikat.pdf"});
}

TEST(export_archive, migration_of_a_flat_archive) {
    TempDir dir;
    const auto folder = dir.path() / "flat";
    for (const auto* name : {"Z7.si", "Z7.pdf", "Z8.se", "readme.txt", "bad name.pdf"}) {
        dir.write(fs::path("flat") / name, name);
    }
    fs::create_directories(folder / "Z9");
    const auto first = export_::migrate_flat_files(folder);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->vouchers, 2u);
    EXPECT_THAT(first->skipped, IsEmpty());
    EXPECT_EQ(TempDir::read(folder / "Z7" / "bokforing.si"), "Z7.si");
    EXPECT_EQ(TempDir::read(folder / "Z7" / "verifikat.pdf"), "Z7.pdf");
    EXPECT_EQ(TempDir::read(folder / "Z8" / "bokforing.si"), "Z8.se");
    EXPECT_EQ(testing_support::TempDir::names(folder), (std::set<std::string>{"Z7", "Z8", "Z9", "bad name.pdf", "readme.txt"}));
    EXPECT_THAT(testing_support::TempDir::names(folder / "Z9"), IsEmpty());
    EXPECT_EQ(export_::migrate_flat_files(folder)->vouchers, 0u);
    EXPECT_EQ(export_::migrate_flat_files(dir.path() / "missing")->vouchers, 0u);
}

TEST(export_archive, migration_never_moves_over_a_file) {
    TempDir dir;
    const auto folder = dir.path() / "flat";
    dir.write("flat/Z9.si", "si");
    dir.write("flat/Z9.se", "se");
    dir.write("flat/Z6.xml", "xml");
    dir.write("flat/Z5.pdf", "flat pdf");
    dir.write("flat/Z5/verifikat.pdf", "new layout");
    const auto moved = export_::migrate_flat_files(folder);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->vouchers, 2u);  // Z9 and Z6
    EXPECT_EQ(TempDir::read(folder / "Z6" / "export.xml"), "xml");
    ASSERT_EQ(moved->skipped.size(), 2u);
    // One of Z9's two files went first; the other stays flat, and is reported.
    const auto z9_left = fs::exists(folder / "Z9.si") ? "Z9.si" : "Z9.se";
    EXPECT_EQ(fs::exists(folder / "Z9.si") + fs::exists(folder / "Z9.se"), 1);
    EXPECT_EQ(TempDir::read(folder / "Z9" / "bokforing.si"), std::string(z9_left) == "Z9.si" ? "se" : "si");
    EXPECT_EQ(TempDir::read(folder / "Z5.pdf"), "flat pdf");
    EXPECT_EQ(TempDir::read(folder / "Z5" / "verifikat.pdf"), "new layout");
    std::vector<std::pair<fs::path, fs::path>> skipped;
    for (const auto& skip : moved->skipped) skipped.emplace_back(skip.source, skip.target);
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::pair<fs::path, fs::path>>{
                           {folder / "Z5.pdf", folder / "Z5" / "verifikat.pdf"},
                           {folder / z9_left, folder / "Z9" / "bokforing.si"}}));
}

TEST(export_archive, a_failed_move_ends_the_migration) {
    TempDir dir;
    const auto folder = dir.path() / "flat";
    dir.write("flat/Z3.si", "si");
    dir.write("flat/Z3", "a file where the voucher folder goes");
    const auto moved = export_::migrate_flat_files(folder);
    ASSERT_FALSE(moved);
    EXPECT_THAT(moved.error(), StartsWith((folder / "Z3").string() + ": "));
    EXPECT_EQ(TempDir::read(folder / "Z3.si"), "si");
}

}  // namespace
