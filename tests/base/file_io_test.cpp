#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        const auto uncleared = base::read_file_bytes(file);
        ASSERT_TRUE(uncleared) << size;
        EXPECT_EQ(uncleared->view(), bytes) << size;
    }
}

// A file whose length the system does not know beforehand.
TEST(file_io, read_file_reads_files_without_a_length_to_their_end) {
    const auto status = base::read_file("/proc/self/status");
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_NE(status->find("Name:"), std::string::npos);
    EXPECT_EQ(status->back(), '\n');
}

// A pipe is read in steps: what came before is kept each time the memory grows.
TEST(file_io, read_file_bytes_keeps_every_step_of_a_pipe) {
    TempDir dir;
    const auto fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string bytes(200001, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        for (std::size_t done = 0; fd >= 0 && done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 5000));
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (fd >= 0) ::close(fd);
    });
    const auto read = base::read_file_bytes(fifo);
    writer.join();
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->view(), bytes);
}

// The memory serves the next file too, which is read whole and alone.
TEST(file_io, read_regular_file_into_reuses_its_memory_and_refuses_other_kinds) {
    TempDir dir;
    std::string bytes;
    ASSERT_TRUE(base::read_regular_file_into(dir.write("big", std::string(300001, 'b')), bytes));
    EXPECT_EQ(bytes, std::string(300001, 'b'));
    ASSERT_TRUE(base::read_regular_file_into(dir.write("small", "kvitto\n"), bytes));
    EXPECT_EQ(bytes, "kvitto\n");
    ASSERT_TRUE(base::read_regular_file_into(dir.write("empty", ""), bytes));
    EXPECT_EQ(bytes, "");

    // A pipe without a writer would keep a reader waiting for ever.
    const auto fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& other : {fifo, dir.path()}) {
        const auto refused = base::read_regular_file_into(other, bytes);
        ASSERT_FALSE(refused) << other;
        EXPECT_EQ(refused.error().message, "not a regular file");
    }
    const auto missing = base::read_regular_file_into(dir.path() / "missing", bytes);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().not_found);
}

TEST(file_io, read_file_of_a_missing_file_says_so) {
    TempDir dir;
    const auto read = base::read_file(dir.path() / "missing");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().not_found);
    EXPECT_EQ(read.error().message, "No such file or directory");
    const auto uncleared = base::read_file_bytes(dir.path() / "missing");
    ASSERT_FALSE(uncleared);
    EXPECT_TRUE(uncleared.error().not_found);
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
