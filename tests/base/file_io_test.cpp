#include <gtest/gtest.h>

#include <string>

#include "base/src/file_io.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::TempDir;

// Every byte, however the file's length falls against the read steps.
TEST(file_io, read_file_gives_every_byte_of_files_of_any_length) {
    TempDir dir;
    for (const std::size_t size : {0u, 1u, 65535u, 65536u, 65537u, 300001u}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
        const auto file = dir.write("f" + std::to_string(size), bytes);
        const auto read = base::read_file(file);
        ASSERT_TRUE(read) << size;
        EXPECT_EQ(*read, bytes) << size;
    }
}

// A file whose length the system does not know beforehand.
TEST(file_io, read_file_reads_files_without_a_length_to_their_end) {
    const auto status = base::read_file("/proc/self/status");
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_NE(status->find("Name:"), std::string::npos);
    EXPECT_EQ(status->back(), '\n');

}

TEST(file_io, read_file_of_a_missing_file_says_so) {
    TempDir dir;
    const auto read = base::read_file(dir.path() / "missing");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().not_found);
    EXPECT_EQ(read.error().message, "No such file or directory");
}

// A kept copy is only as good as this comparison: one byte off anywhere, a
// byte more or less, or no readable file must each count as changed.
TEST(file_io, file_holds_only_the_exact_bytes) {
    TempDir dir;
    std::string big(200000, 'k');
    big[150001] = 'a';
    std::string late = big;
    late[199999] = 'b';
    std::string early = big;
    early[0] = 'b';
    struct Case {
        const char* what;
        std::string on_disk;
        std::string expected;
        bool holds;
    };
    const Case cases[] = {
        {"same small", "{\"a\":1}", "{\"a\":1}", true},
        {"same across read steps", big, big, true},
        {"both empty", "", "", true},
        {"last byte differs", late, big, false},
        {"first byte differs", early, big, false},
        {"file longer", big + "x", big, false},
        {"file shorter", big.substr(1), big, false},
        {"empty file", "", "x", false},
    };
    for (const auto& c : cases) {
        const auto file = dir.write("f.json", c.on_disk);
        EXPECT_EQ(base::file_holds(file, c.expected), c.holds) << c.what;
    }
    EXPECT_FALSE(base::file_holds(dir.path() / "missing", "")) << "a missing file holds nothing";
    EXPECT_FALSE(base::file_holds(dir.path(), "")) << "a folder is no file";
}

}  // namespace
