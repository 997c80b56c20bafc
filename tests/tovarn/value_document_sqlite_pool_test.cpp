#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "src/value_document_sqlite.hpp"
#include "src/value_document_sqlite_pool.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/value_document_kinds.hpp"

namespace {

using tovarn::value_document::ValueDocumentType;
using tovarn::value_document_sqlite::SqliteValueDocumentStore;
using tovarn::value_document_sqlite::SqliteValueDocumentStorePool;

using testing_support::kCredit;

// The descriptors of this process open on `path` itself (not its -wal or
// -shm files).
std::set<std::string> descriptors_on(const std::filesystem::path& path) {
    std::set<std::string> found;
    const auto target = std::filesystem::canonical(path);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) == target) found.insert(entry.path().filename());
    }
    return found;
}

std::int64_t issue(SqliteValueDocumentStorePool& pool, const std::filesystem::path& path) {
    auto lease = pool.acquire(path);
    EXPECT_TRUE(lease) << lease.error().message;
    if (!lease) return 0;
    auto issued = (**lease).issue(kCredit, 100, "2026-12-16T10:00:00", std::nullopt, std::nullopt);
    EXPECT_TRUE(issued) << issued.error().message;
    return issued ? issued->number : 0;
}

std::size_t listed(SqliteValueDocumentStorePool& pool, const std::filesystem::path& path) {
    auto lease = pool.acquire(path);
    EXPECT_TRUE(lease) << lease.error().message;
    return lease ? (**lease).list(std::nullopt).value().size() : 0;
}

TEST(value_document_sqlite_pool, a_store_given_back_serves_the_next_caller) {
    testing_support::TempDir dir;
    const auto path = dir.path() / "values.db";
    ASSERT_TRUE(SqliteValueDocumentStore::open(path));
    SqliteValueDocumentStorePool pool(4);
    std::set<std::string> first;
    {
        auto lease = pool.acquire(path);
        ASSERT_TRUE(lease) << lease.error().message;
        first = descriptors_on(path);
    }
    auto again = pool.acquire(path);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(descriptors_on(path), first) << "the second caller opened the file anew";
    // Held at once, two callers get two stores.
    auto other = pool.acquire(path);
    ASSERT_TRUE(other) << other.error().message;
    EXPECT_GT(descriptors_on(path).size(), first.size());
}

// The database goes with its write-ahead log and shared-memory files: SQLite
// itself would read a log left behind into the file put in its place.
void remove_database(const std::filesystem::path& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
}

TEST(value_document_sqlite_pool, a_removed_or_replaced_file_is_never_served_by_a_kept_store) {
    testing_support::TempDir dir;
    const auto path = dir.path() / "values.db";
    SqliteValueDocumentStorePool pool(4);
    EXPECT_EQ(issue(pool, path), 1);
    EXPECT_EQ(issue(pool, path), 2);  // this store is kept

    remove_database(path);
    EXPECT_EQ(listed(pool, path), 0u) << "the removed file's documents were read";
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(issue(pool, path), 1);
    EXPECT_EQ(issue(pool, path), 2);

    // Another file put in its place, as a restore from a backup does.
    const auto backup = dir.path() / "backup.db";
    {
        auto store = SqliteValueDocumentStore::open(backup).value();
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(store.issue(kCredit, 100, "t", std::nullopt, std::nullopt));
    }
    remove_database(path);
    std::filesystem::rename(backup, path);
    EXPECT_EQ(listed(pool, path), 5u) << "the replaced file's documents were read";
    EXPECT_EQ(issue(pool, path), 6);
}

TEST(value_document_sqlite_pool, a_file_that_cannot_be_opened_gives_the_stores_error) {
    testing_support::TempDir dir;
    const auto path = dir.path() / "values.db";
    SqliteValueDocumentStorePool pool(4);
    EXPECT_EQ(issue(pool, path), 1);
    EXPECT_EQ(issue(pool, path), 2);
    remove_database(path);
    std::filesystem::create_directory(path);  // a folder in its place
    auto lease = pool.acquire(path);
    ASSERT_FALSE(lease);
    EXPECT_EQ(lease.error().message, SqliteValueDocumentStore::open(path).error().message);
}

// Threads taking and giving back stores at once number one series without a
// gap or a repeat.
TEST(value_document_sqlite_pool, threads_share_the_kept_stores) {
    testing_support::TempDir dir;
    const auto path = dir.path() / "values.db";
    ASSERT_TRUE(SqliteValueDocumentStore::open(path));
    SqliteValueDocumentStorePool pool(2);
    constexpr int kThreads = 6;
    constexpr int kEach = 50;
    std::vector<std::vector<std::int64_t>> numbers(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) numbers[t].push_back(issue(pool, path));
            });
        }
    }
    std::set<std::int64_t> all;
    for (const auto& mine : numbers) all.insert(mine.begin(), mine.end());
    EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), kThreads * kEach);
}

}  // namespace
