#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

// A thin owner of SQLite connections and statements. Values are always bound,
// never formatted into SQL; failures carry SQLite's own message.
namespace tovarn::sqlite {

struct SqliteError {
    int code = 0;  // SQLite's result code
    std::string message;
};

template <typename T>
using Result = base::Result<T, SqliteError>;
using Status = base::Result<void, SqliteError>;

enum class ColumnType { Integer, Float, Text, Blob, Null };

// "Integer", "Real", "Text", "Blob" or "Null", as type errors name a column's type.
const char* column_type_name(ColumnType type);

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters count from 1, as in SQL's ?1, ?2, ...
    Status bind(int index, std::int64_t value);
    Status bind(int index, double value);
    Status bind(int index, std::string_view text);
    Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Status bind(int index, std::nullopt_t);
    Status bind_blob(int index, std::string_view bytes);
    template <typename T>
    Status bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, std::nullopt);
    }

    // True while a row is ready; false when the statement has run to its end.
    Result<bool> step();
    // Runs a statement that returns no rows.
    Status run();
    // Ready for the next use: the step position and the bindings are cleared.
    void reset();

    // Columns count from 0.
    ColumnType type(int column) const;
    bool is_null(int column) const;
    std::int64_t int64(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::string blob(int column) const;

private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    SqliteError error(int code) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

struct OpenOptions {
    bool uri_names = false;              // a name beginning "file:" is read as a URI
    bool extended_result_codes = false;  // SqliteError::code tells e.g. which constraint failed
    // Permission bits (less the umask) of a file this call creates, which
    // SQLite's journal files then take too; SQLite's own 0644 when absent.
    // An existing file keeps its mode.
    std::optional<unsigned> new_file_mode;
};

class Database {
public:
    // Read-write, created when missing, for one thread at a time, waiting up to
    // 5000 ms for the other program's short writes.
    static Result<Database> open(const std::filesystem::path& path, OpenOptions options = {});

    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Runs fixed SQL (schemas, pragmas); never for values from outside.
    Status exec(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);
    std::int64_t last_insert_rowid() const;
    int changes() const;

private:
    explicit Database(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

// Rolls back in its destructor unless committed.
class Transaction {
public:
    static Result<Transaction> begin(Database& db);  // BEGIN IMMEDIATE: the write lock is taken at once
    // BEGIN: several reads see one state of the file, and its lock is taken
    // once for all of them rather than per statement.
    static Result<Transaction> begin_read(Database& db);
    Transaction(Transaction&& other) noexcept;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    Status commit();

private:
    explicit Transaction(Database& db) : db_(&db) {}
    Database* db_;
    bool open_ = true;
};

}  // namespace tovarn::sqlite
