#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/src/result.hpp"
#include "src/sqlite.hpp"

// The till's running numbers in `counters.db`: the next receipt number, the
// next Z report number and the grand totals, in the one row of `till_counters`.
namespace tovarn::counter_store {

struct CounterStoreError {
    std::string message;  // SQLite's or the system's own text
};

template <typename T>
using Result = base::Result<T, CounterStoreError>;

class CounterStore {
  public:
    // Creates the folder, the file, the table and its row when missing; an
    // existing row keeps its values.
    static Result<CounterStore> open(const std::filesystem::path& db_path);

    Result<std::int64_t> next_receipt_number();
    Result<std::int64_t> next_z_report_number();
    Result<std::int64_t> grand_total_sales_minor();
    Result<std::int64_t> grand_total_returns_minor();

    // Raises the grand total of sales; returns the new total.
    Result<std::int64_t> add_to_grand_total_sales(std::int64_t amount_minor);

    // The number the receipt gets; the counter moves on by one.
    Result<std::int64_t> take_receipt_number();
    // Lets the next receipt reuse `number` when nothing took a number since;
    // otherwise the number stays used and nothing is written.
    base::Result<void, CounterStoreError> give_back_receipt_number(std::int64_t number);
    // The number the Z report gets; the counter moves on by one.
    Result<std::int64_t> take_z_report_number();

    // The four figures of the row, each of which only ever grows.
    enum class Figure { NextReceiptNumber, NextZReportNumber, GrandTotalSales, GrandTotalReturns };
    // Raises the figure to `at_least` when it is below; a figure already
    // there or above is left as it is. True when it was raised.
    Result<bool> raise_to(Figure figure, std::int64_t at_least);

    sqlite::Database& connection() { return connection_; }

    // A check every change of a counter passes before it is made, given the
    // statement that would make it: the tests of the till's failures put in
    // one that fails as a full disk or a locked file would.
    using WriteCheck = std::function<base::Result<void, CounterStoreError>(std::string_view statement)>;
    void set_write_check(WriteCheck check) { write_check_ = std::move(check); }

  private:
    explicit CounterStore(sqlite::Database connection) : connection_(std::move(connection)) {}

    Result<std::int64_t> read(const char* sql, const char* column);
    base::Result<void, CounterStoreError> write(const char* sql, std::int64_t value);
    Result<std::int64_t> take(const char* read_sql, const char* column, const char* write_sql);

    sqlite::Database connection_;
    WriteCheck write_check_;
};

}  // namespace tovarn::counter_store
