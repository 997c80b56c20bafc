#include "src/counter_store.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/src/checked_math.hpp"

namespace tovarn::counter_store {
namespace {

using sqlite::ColumnType;

constexpr const char* kSchema = R"(CREATE TABLE IF NOT EXISTS till_counters (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    next_receipt_number INTEGER NOT NULL DEFAULT 1,
    next_z_report_number INTEGER NOT NULL DEFAULT 1,
    grand_total_sales_minor INTEGER NOT NULL DEFAULT 0,
    grand_total_returns_minor INTEGER NOT NULL DEFAULT 0
);
INSERT OR IGNORE INTO till_counters
    (id, next_receipt_number, next_z_report_number, grand_total_sales_minor, grand_total_returns_minor)
    VALUES (1, 1, 1, 0, 0);)";

constexpr const char* kReadReceipt = "SELECT next_receipt_number FROM till_counters WHERE id = 1";
constexpr const char* kReadZ = "SELECT next_z_report_number FROM till_counters WHERE id = 1";
constexpr const char* kReadSales = "SELECT grand_total_sales_minor FROM till_counters WHERE id = 1";
constexpr const char* kReadReturns = "SELECT grand_total_returns_minor FROM till_counters WHERE id = 1";
constexpr const char* kWriteReceipt = "UPDATE till_counters SET next_receipt_number = ? WHERE id = 1";
constexpr const char* kWriteZ = "UPDATE till_counters SET next_z_report_number = ? WHERE id = 1";
constexpr const char* kWriteSales = "UPDATE till_counters SET grand_total_sales_minor = ? WHERE id = 1";

CounterStoreError db_error(const sqlite::SqliteError& e) {
    return CounterStoreError{e.message};
}

}  // namespace

Result<CounterStore> CounterStore::open(const std::filesystem::path& db_path) {
    if (const auto folder = db_path.parent_path(); !folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return base::fail(CounterStoreError{ec.message()});
    }
    // The till's numbers and grand totals: the owner's and the group's alone.
    auto db = sqlite::Database::open(db_path, {.new_file_mode = 0640});
    if (!db) return base::fail(db_error(db.error()));
    if (auto r = db->exec(kSchema); !r) return base::fail(db_error(r.error()));
    return CounterStore(std::move(*db));
}

Result<std::int64_t> CounterStore::read(const char* sql, const char* column) {
    auto query = connection_.prepare(sql);
    if (!query) return base::fail(db_error(query.error()));
    auto row = query->step();
    if (!row) return base::fail(db_error(row.error()));
    if (!*row) return base::fail(CounterStoreError{"Query returned no rows"});
    if (query->type(0) != ColumnType::Integer)
        return base::fail(CounterStoreError{fmt::format("Invalid column type {} at index: 0, name: {}",
                                                        sqlite::column_type_name(query->type(0)), column)});
    return query->int64(0);
}

base::Result<void, CounterStoreError> CounterStore::write(const char* sql, std::int64_t value) {
    if (write_check_) {
        if (auto allowed = write_check_(sql); !allowed) return allowed;
    }
    auto update = connection_.prepare(sql);
    if (!update) return base::fail(db_error(update.error()));
    if (auto r = update->bind(1, value); !r) return base::fail(db_error(r.error()));
    if (auto r = update->run(); !r) return base::fail(db_error(r.error()));
    return {};
}

Result<std::int64_t> CounterStore::next_receipt_number() {
    return read(kReadReceipt, "next_receipt_number");
}

Result<std::int64_t> CounterStore::next_z_report_number() {
    return read(kReadZ, "next_z_report_number");
}

Result<std::int64_t> CounterStore::grand_total_sales_minor() {
    return read(kReadSales, "grand_total_sales_minor");
}

Result<std::int64_t> CounterStore::grand_total_returns_minor() {
    return read(kReadReturns, "grand_total_returns_minor");
}

Result<std::int64_t> CounterStore::add_to_grand_total_sales(std::int64_t amount_minor) {
    if (amount_minor < 0)
        return base::fail(
            CounterStoreError{fmt::format("amount_minor must not be negative, got {}", amount_minor)});
    const auto current = grand_total_sales_minor();
    if (!current) return current;
    const auto total = base::checked_add(*current, amount_minor);
    if (!total)
        return base::fail(CounterStoreError{fmt::format(
            "grand_total_sales_minor {} + {} is beyond the largest total", *current, amount_minor)});
    if (auto r = write(kWriteSales, *total); !r) return base::fail(r.error());
    return *total;
}

Result<std::int64_t> CounterStore::take(const char* read_sql, const char* column, const char* write_sql) {
    const auto number = read(read_sql, column);
    if (!number) return number;
    const auto next = base::checked_add(*number, 1);
    if (!next)
        return base::fail(CounterStoreError{fmt::format("{} {} is the largest number", column, *number)});
    if (auto r = write(write_sql, *next); !r) return base::fail(r.error());
    return *number;
}

Result<std::int64_t> CounterStore::take_receipt_number() {
    return take(kReadReceipt, "next_receipt_number", kWriteReceipt);
}

Result<std::int64_t> CounterStore::take_z_report_number() {
    return take(kReadZ, "next_z_report_number", kWriteZ);
}

Result<bool> CounterStore::raise_to(Figure figure, std::int64_t at_least) {
    // One statement: the comparison and the write cannot be split by another writer.
    const char* sql = nullptr;
    switch (figure) {
        case Figure::NextReceiptNumber:
            sql = "UPDATE till_counters SET next_receipt_number = ?1 WHERE id = 1 AND next_receipt_number < ?1";
            break;
        case Figure::NextZReportNumber:
            sql = "UPDATE till_counters SET next_z_report_number = ?1 WHERE id = 1 AND next_z_report_number < ?1";
            break;
        case Figure::GrandTotalSales:
            sql = "UPDATE till_counters SET grand_total_sales_minor = ?1 WHERE id = 1 AND grand_total_sales_minor < ?1";
            break;
        case Figure::GrandTotalReturns:
            sql = "UPDATE till_counters SET grand_total_returns_minor = ?1 WHERE id = 1 AND "
                  "grand_total_returns_minor < ?1";
            break;
    }
    if (auto r = write(sql, at_least); !r) return base::fail(r.error());
    return connection_.changes() > 0;
}

base::Result<void, CounterStoreError> CounterStore::give_back_receipt_number(std::int64_t number) {
    const auto current = next_receipt_number();
    if (!current) return base::fail(current.error());
    // Only the last number taken can come back: a later receipt owns the rest.
    if (base::checked_add(number, 1) != *current) return {};
    return write(kWriteReceipt, number);
}

}  // namespace tovarn::counter_store
