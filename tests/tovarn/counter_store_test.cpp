#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "src/counter_store.hpp"
#include "src/sqlite.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::run_command;
using testing_support::shell_quoted;
using testing_support::TempDir;
using tovarn::counter_store::CounterStore;

std::string sqlite3(const std::filesystem::path& db, const std::string& command) {
    auto r = run_command("sqlite3 " + shell_quoted(db.string()) + " " + shell_quoted(command));
    EXPECT_EQ(r.status, 0) << command;
    return r.output;
}

CounterStore open_store(const std::filesystem::path& path) {
    auto store = CounterStore::open(path);
    EXPECT_TRUE(store) << store.error().message;
    return std::move(*store);
}

TEST(counter_store, a_new_folder_gets_the_table_and_its_one_row) {
    TempDir dir;
    const auto path = dir.path() / "data" / "counters.db";
    CounterStore store = open_store(path);
    EXPECT_EQ(sqlite3(path, "select * from till_counters"), "1|1|1|0|0\n");
    EXPECT_EQ(sqlite3(path, "pragma table_info(till_counters)"),
              "0|id|INTEGER|0||1\n"
              "1|next_receipt_number|INTEGER|1|1|0\n"
              "2|next_z_report_number|INTEGER|1|1|0\n"
              "3|grand_total_sales_minor|INTEGER|1|0|0\n"
              "4|grand_total_returns_minor|INTEGER|1|0|0\n");
    EXPECT_EQ(*store.next_receipt_number(), 1);
    EXPECT_EQ(*store.next_z_report_number(), 1);
    EXPECT_EQ(*store.grand_total_sales_minor(), 0);
    EXPECT_EQ(*store.grand_total_returns_minor(), 0);
    // The one row is all there can be.
    EXPECT_NE(run_command("sqlite3 " + shell_quoted(path.string()) +
                          " 'insert into till_counters (id) values (2)' 2>&1")
                  .status,
              0);
}

TEST(counter_store, an_existing_database_keeps_its_values) {
    TempDir dir;
    const auto path = dir.path() / "counters.db";
    { CounterStore store = open_store(path); }
    sqlite3(path,
            "update till_counters set next_receipt_number = 41, next_z_report_number = 7, "
            "grand_total_sales_minor = 1250000, grand_total_returns_minor = 990");
    CounterStore store = open_store(path);
    EXPECT_EQ(*store.next_receipt_number(), 41);
    EXPECT_EQ(*store.next_z_report_number(), 7);
    EXPECT_EQ(*store.grand_total_sales_minor(), 1250000);
    EXPECT_EQ(*store.grand_total_returns_minor(), 990);
    EXPECT_EQ(sqlite3(path, "select * from till_counters"), "1|41|7|1250000|990\n");
}

TEST(counter_store, a_receipt_number_comes_back_only_while_nothing_took_a_later_one) {
    TempDir dir;
    const auto path = dir.path() / "counters.db";
    CounterStore store = open_store(path);
    sqlite3(path, "update till_counters set next_receipt_number = 7");
    EXPECT_EQ(*store.take_receipt_number(), 7);
    EXPECT_EQ(*store.next_receipt_number(), 8);
    ASSERT_TRUE(store.give_back_receipt_number(7));
    EXPECT_EQ(sqlite3(path, "select next_receipt_number from till_counters"), "7\n");

    EXPECT_EQ(*store.take_receipt_number(), 7);
    EXPECT_EQ(*store.take_receipt_number(), 8);
    ASSERT_TRUE(store.give_back_receipt_number(7));
    EXPECT_EQ(sqlite3(path, "select next_receipt_number from till_counters"), "9\n");
}

TEST(counter_store, z_report_numbers_only_move_forward) {
    TempDir dir;
    CounterStore store = open_store(dir.path() / "counters.db");
    EXPECT_EQ(*store.take_z_report_number(), 1);
    EXPECT_EQ(*store.take_z_report_number(), 2);
    EXPECT_EQ(*store.next_z_report_number(), 3);
    EXPECT_EQ(*store.next_receipt_number(), 1);  // a Z report does not reset receipts
}

TEST(counter_store, the_grand_total_takes_no_negative_amount_and_never_wraps) {
    TempDir dir;
    const auto path = dir.path() / "counters.db";
    CounterStore store = open_store(path);
    EXPECT_EQ(*store.add_to_grand_total_sales(0), 0);
    EXPECT_EQ(*store.add_to_grand_total_sales(12550), 12550);
    auto negative = store.add_to_grand_total_sales(-1);
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error().message, "amount_minor must not be negative, got -1");
    EXPECT_EQ(sqlite3(path, "select grand_total_sales_minor from till_counters"), "12550\n");

    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(*store.add_to_grand_total_sales(max - 12550), max);
    EXPECT_FALSE(store.add_to_grand_total_sales(1));
    EXPECT_EQ(*store.grand_total_sales_minor(), max);
    EXPECT_EQ(*store.add_to_grand_total_sales(0), max);
}

TEST(counter_store, sqlite_failures_come_back_with_sqlite_text) {
    TempDir dir;
    const auto path = dir.path() / "counters.db";
    CounterStore store = open_store(path);

    sqlite3(path, "update till_counters set next_receipt_number = 'seven'");
    auto wrong_type = store.take_receipt_number();
    ASSERT_FALSE(wrong_type);
    EXPECT_EQ(wrong_type.error().message, "Invalid column type Text at index: 0, name: next_receipt_number");

    sqlite3(path, "delete from till_counters");
    auto no_row = store.next_z_report_number();
    ASSERT_FALSE(no_row);
    EXPECT_EQ(no_row.error().message, "Query returned no rows");

    sqlite3(path, "drop table till_counters");
    for (auto result : {store.next_receipt_number(), store.add_to_grand_total_sales(5)}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "no such table: till_counters");
    }
}

TEST(counter_store, a_lock_held_past_the_busy_time_out_is_reported) {
    TempDir dir;
    const auto path = dir.path() / "counters.db";
    CounterStore store = open_store(path);
    auto other = tovarn::sqlite::Database::open(path);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("BEGIN EXCLUSIVE"));
    auto locked = store.take_z_report_number();
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().message, "database is locked");
    ASSERT_TRUE(other->exec("ROLLBACK"));
    EXPECT_EQ(*store.take_z_report_number(), 1);
}

TEST(counter_store, a_folder_that_cannot_be_made_is_an_error) {
    TempDir dir;
    dir.write("blocker", "a file");
    auto store = CounterStore::open(dir.path() / "blocker" / "data" / "counters.db");
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message, "Not a directory");
}

}  // namespace
