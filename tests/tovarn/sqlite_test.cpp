#include <gtest/gtest.h>

#include "src/sqlite.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::TempDir;
using tovarn::sqlite::Database;
using tovarn::sqlite::Transaction;

TEST(sqlite, values_are_bound_never_formatted_into_sql) {
    TempDir dir;
    auto db = Database::open(dir.path() / "t.db");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE t (name TEXT, n INTEGER, x REAL)"));
    auto insert = db->prepare("INSERT INTO t (name, n, x) VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(insert);
    ASSERT_TRUE(insert->bind(1, "x'); DROP TABLE t; --"));
    ASSERT_TRUE(insert->bind(2, std::int64_t{42}));
    ASSERT_TRUE(insert->bind(3, std::nullopt));
    ASSERT_TRUE(insert->run());
    auto select = db->prepare("SELECT name, n, x FROM t");
    ASSERT_TRUE(select);
    auto row = select->step();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(select->text(0), "x'); DROP TABLE t; --");
    EXPECT_EQ(select->int64(1), 42);
    EXPECT_TRUE(select->is_null(2));
}

TEST(sqlite, a_transaction_rolls_back_unless_committed) {
    TempDir dir;
    auto db = Database::open(dir.path() / "t.db");
    ASSERT_TRUE(db->exec("CREATE TABLE t (n INTEGER)"));
    {
        auto tx = Transaction::begin(*db);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(db->exec("INSERT INTO t VALUES (1)"));
    }
    {
        auto tx = Transaction::begin(*db);
        ASSERT_TRUE(db->exec("INSERT INTO t VALUES (2)"));
        ASSERT_TRUE(tx->commit());
    }
    auto count = db->prepare("SELECT group_concat(n) FROM t");
    ASSERT_TRUE(count->step());
    EXPECT_EQ(count->text(0), "2");
}

TEST(sqlite, a_read_transaction_sees_one_state_while_another_connection_writes) {
    TempDir dir;
    auto writer = Database::open(dir.path() / "t.db");
    ASSERT_TRUE(writer->exec("PRAGMA journal_mode = WAL"));
    ASSERT_TRUE(writer->exec("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1)"));
    auto reader = Database::open(dir.path() / "t.db");
    auto count = reader->prepare("SELECT count(*) FROM t");
    const auto rows = [&] {
        auto row = count->step();
        const auto n = row && *row ? count->int64(0) : -1;
        count->reset();
        return n;
    };
    {
        auto snapshot = Transaction::begin_read(*reader);
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(rows(), 1);
        ASSERT_TRUE(writer->exec("INSERT INTO t VALUES (2)"));
        EXPECT_EQ(rows(), 1) << "a write of the other connection showed inside the read";
        ASSERT_TRUE(snapshot->commit());
    }
    EXPECT_EQ(rows(), 2);
}

TEST(sqlite, errors_carry_sqlites_message) {
    TempDir dir;
    auto db = Database::open(dir.path() / "t.db");
    auto bad = db->prepare("SELEKT 1");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("syntax error"), std::string::npos);
    EXPECT_FALSE(Database::open(dir.path() / "missing" / "t.db"));
}

}  // namespace
