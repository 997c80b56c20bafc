#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include <sys/stat.h>

#include "src/bin/sandrel/till_key.hpp"
#include "src/data_paths.hpp"
#include "src/http_util.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using sandrel::tillgodoregister::has_till_key;
using sandrel::tillgodoregister::till_key;
using testing_support::TempDir;
using tovarn::data_paths::DataPaths;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

bool is_new_key(const std::string& key) {
    return std::regex_match(key, std::regex("[0-9a-f]{32}"));
}

// Sets the process's umask for the life of the object.
class Umask {
  public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

  private:
    mode_t old_;
};

TEST(sandrel_till_key, a_new_key_is_for_the_owner_only_whatever_the_umask) {
    const Umask wide_open(0);
    TempDir dir;
    const auto paths = DataPaths::from_data_dir(dir.path() / "shop");  // not even the folder exists
    const auto key = till_key(paths);
    ASSERT_TRUE(key) << key.error();
    EXPECT_TRUE(is_new_key(*key)) << *key;

    struct stat st {};
    ASSERT_EQ(::stat(paths.till_key_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 33);
    EXPECT_EQ(TempDir::read(paths.till_key_path), *key + "\n");

    // Read back, not made again.
    const auto again = till_key(paths);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *key);
}

TEST(sandrel_till_key, the_file_is_read_trimmed_and_a_blank_one_gets_a_new_key) {
    struct Case {
        std::string file;
        std::optional<std::string> key;  // none: a new one
    };
    const Case cases[] = {
        {std::string(kKey) + "\n", kKey},
        {"  \t" + std::string(kKey) + " \r\n\n", kKey},
        {"ABC", "ABC"},  // kept as written: the tills hold the same text
        {"", std::nullopt},
        {" \n \t\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto paths = DataPaths::from_data_dir(dir.path());
        dir.write("config/kassanyckel.txt", c.file);
        const auto key = till_key(paths);
        ASSERT_TRUE(key) << key.error();
        if (c.key) {
            EXPECT_EQ(*key, *c.key) << c.file;
            EXPECT_EQ(TempDir::read(paths.till_key_path), c.file) << "the file was rewritten";
        } else {
            EXPECT_TRUE(is_new_key(*key)) << *key;
            EXPECT_EQ(TempDir::read(paths.till_key_path), *key + "\n");
        }
    }
}

TEST(sandrel_till_key, a_key_file_that_cannot_be_read_is_reported_and_left_alone) {
    TempDir dir;
    const auto paths = DataPaths::from_data_dir(dir.path());
    std::filesystem::create_directories(paths.till_key_path);  // a folder in its place
    dir.write("config/kassanyckel.txt/inside", "x");
    const auto key = till_key(paths);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), paths.till_key_path.string() + ": Is a directory");
    EXPECT_TRUE(std::filesystem::is_directory(paths.till_key_path));
    EXPECT_EQ(TempDir::read(paths.till_key_path / "inside"), "x");

    tovarn::http_util::RequestHead head;
    head.authorization = "Bearer ";
    EXPECT_FALSE(has_till_key(head, paths));
}

TEST(sandrel_till_key, a_key_that_cannot_be_written_is_an_error) {
    TempDir dir;
    const auto paths = DataPaths::from_data_dir(dir.path());
    dir.write("config", "a file where the folder should be");
    const auto key = till_key(paths);
    ASSERT_FALSE(key);
    EXPECT_TRUE(key.error().starts_with((dir.path() / "config").string() + "/kassanyckel")) << key.error();
    EXPECT_TRUE(key.error().ends_with(": Not a directory")) << key.error();
}

TEST(sandrel_till_key, only_the_bearer_token_equal_to_the_key_passes) {
    const std::string key = kKey;
    struct Case {
        std::optional<std::string> authorization;
        bool passes;
    };
    const Case cases[] = {
        {"Bearer " + key, true},
        {"Bearer " + key + " ", true},
        {"Bearer  \t" + key, true},
        {"bearer " + key, false},
        {"BEARER " + key, false},
        {"Bearer" + key, false},
        {"Bearer " + key.substr(1), false},
        {"Bearer " + key.substr(0, 31), false},
        {"Bearer " + key + "0", false},
        {"Bearer " + std::string(32, 'f'), false},
        {"Bearer 0123456789ABCDEF0123456789ABCDEF", false},
        {"Bearer ", false},
        {"Basic " + key, false},
        {key, false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto paths = DataPaths::from_data_dir(dir.path());
        dir.write("config/kassanyckel.txt", " " + key + "\n");
        tovarn::http_util::RequestHead head;
        head.authorization = c.authorization;
        EXPECT_EQ(has_till_key(head, paths), c.passes) << c.authorization.value_or("<none>");
    }
}

// A check only reads: a request that may well be refused writes no key.
TEST(sandrel_till_key, a_check_reads_the_key_and_makes_none) {
    TempDir dir;
    const auto paths = DataPaths::from_data_dir(dir.path());
    tovarn::http_util::RequestHead head;  // no Authorization at all
    EXPECT_FALSE(has_till_key(head, paths));
    head.authorization = "Bearer ";
    EXPECT_FALSE(has_till_key(head, paths));
    EXPECT_FALSE(std::filesystem::exists(paths.till_key_path));

    const auto made = till_key(paths);
    ASSERT_TRUE(made);
    head.authorization = "Bearer " + *made;
    EXPECT_TRUE(has_till_key(head, paths));
    std::filesystem::remove(paths.till_key_path);
    EXPECT_FALSE(has_till_key(head, paths)) << "a key that has gone opens nothing";
    EXPECT_FALSE(std::filesystem::exists(paths.till_key_path));
}

}  // namespace
