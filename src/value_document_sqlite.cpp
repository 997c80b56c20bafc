#include "src/value_document_sqlite.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include "base/src/quoted.hpp"
#include "base/src/unique_fd.hpp"

namespace tovarn::value_document_sqlite {
namespace {

using sqlite::ColumnType;
using value_document::Result;
using value_document::ValueDocument;
using value_document::ValueDocumentError;
using value_document::ValueDocumentType;

constexpr const char* kSchema = R"(CREATE TABLE IF NOT EXISTS value_documents (
    doc_type TEXT NOT NULL,
    number INTEGER NOT NULL,
    amount_minor INTEGER NOT NULL CHECK (amount_minor > 0),
    issued_at TEXT NOT NULL,
    issued_on_receipt INTEGER,
    redeemed_at TEXT,
    redeemed_on_receipt INTEGER,
    replaces_number INTEGER,
    valid_until TEXT,
    voided INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (doc_type, number)
);
CREATE TABLE IF NOT EXISTS value_document_series (
    doc_type TEXT PRIMARY KEY,
    next_number INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS value_document_key (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    key BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS value_document_claims (
    doc_type TEXT NOT NULL,
    number INTEGER NOT NULL,
    till TEXT NOT NULL,
    receipt_number INTEGER NOT NULL,
    redeemed INTEGER NOT NULL DEFAULT 0,
    expires_at INTEGER NOT NULL,
    PRIMARY KEY (doc_type, number)
);
CREATE TABLE IF NOT EXISTS value_document_tills (
    designation TEXT PRIMARY KEY,
    till_id TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS value_document_conflicts (
    doc_type TEXT NOT NULL,
    number INTEGER NOT NULL,
    till TEXT NOT NULL,
    till_id TEXT NOT NULL,
    receipt_number INTEGER NOT NULL,
    noted_at INTEGER NOT NULL,
    message TEXT NOT NULL,
    PRIMARY KEY (doc_type, number, till, till_id, receipt_number)
);)";
// The claims of a file made before tills had an identity gain it, and the
// time each hold began. `expires_at` is no longer read: a hold lapses by no
// clock.
constexpr const char* kClaimsHaveTillId =
    "SELECT COUNT(*) FROM pragma_table_info('value_document_claims') WHERE name = 'till_id'";
constexpr const char* kClaimsGainTillId =
    "ALTER TABLE value_document_claims ADD COLUMN till_id TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE value_document_claims ADD COLUMN held_at INTEGER NOT NULL DEFAULT 0;";

// The columns in the order of the fields of ValueDocument.
#define VALUE_DOCUMENT_COLUMNS                                                                                 \
    "doc_type, number, amount_minor, issued_at, issued_on_receipt, redeemed_at, redeemed_on_receipt, "         \
    "replaces_number, valid_until, voided"
constexpr const char* kFind = "SELECT " VALUE_DOCUMENT_COLUMNS " FROM value_documents WHERE doc_type = ?1 AND number = ?2";
constexpr const char* kListKind =
    "SELECT " VALUE_DOCUMENT_COLUMNS " FROM value_documents WHERE doc_type = ?1 ORDER BY number";
constexpr const char* kListAll =
    "SELECT " VALUE_DOCUMENT_COLUMNS " FROM value_documents ORDER BY issued_at, doc_type, number";
#undef VALUE_DOCUMENT_COLUMNS
constexpr const char* kNextNumber = "SELECT next_number FROM value_document_series WHERE doc_type = ?1";
constexpr const char* kMoveSeries =
    "INSERT INTO value_document_series (doc_type, next_number) VALUES (?1, ?2) "
    "ON CONFLICT (doc_type) DO UPDATE SET next_number = excluded.next_number";
constexpr const char* kRemainderOf =
    "SELECT number FROM value_documents WHERE doc_type = ?1 AND replaces_number = ?2 ORDER BY number LIMIT 1";
constexpr const char* kInsert =
    "INSERT INTO value_documents (doc_type, number, amount_minor, issued_at, issued_on_receipt, replaces_number) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* kRedeem =
    "UPDATE value_documents SET redeemed_at = ?3, redeemed_on_receipt = ?4 "
    "WHERE doc_type = ?1 AND number = ?2 AND redeemed_at IS NULL AND voided = 0";
constexpr const char* kVoid =
    "UPDATE value_documents SET voided = 1 WHERE doc_type = ?1 AND number = ?2 AND redeemed_at IS NULL";
constexpr const char* kOutstanding =
    "SELECT COALESCE(SUM(amount_minor), 0) FROM value_documents "
    "WHERE doc_type = ?1 AND redeemed_at IS NULL AND voided = 0";
// One row per document that a till's receipt holds or has redeemed: a file
// of an older program simply gains the table, and a till that never reserves
// leaves it alone.
#define CLAIM_COLUMNS "till, receipt_number, till_id, redeemed, held_at"
constexpr const char* kClaim =
    "SELECT " CLAIM_COLUMNS " FROM value_document_claims WHERE doc_type = ?1 AND number = ?2";
constexpr const char* kAllClaims =
    "SELECT doc_type, number, " CLAIM_COLUMNS " FROM value_document_claims ORDER BY doc_type, number";
#undef CLAIM_COLUMNS
constexpr const char* kPutClaim =
    "INSERT INTO value_document_claims (doc_type, number, till, receipt_number, till_id, redeemed, held_at, "
    "expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0) ON CONFLICT (doc_type, number) DO UPDATE SET "
    "till = excluded.till, receipt_number = excluded.receipt_number, till_id = excluded.till_id, "
    "redeemed = excluded.redeemed, held_at = excluded.held_at";
constexpr const char* kDropClaim = "DELETE FROM value_document_claims WHERE doc_type = ?1 AND number = ?2";
constexpr const char* kDropHold =
    "DELETE FROM value_document_claims WHERE doc_type = ?1 AND number = ?2 AND redeemed = 0";
constexpr const char* kTillOf = "SELECT till_id FROM value_document_tills WHERE designation = ?1";
constexpr const char* kPutTill =
    "INSERT INTO value_document_tills (designation, till_id) VALUES (?1, ?2) "
    "ON CONFLICT (designation) DO UPDATE SET till_id = excluded.till_id";
constexpr const char* kDropOtherDesignations =
    "DELETE FROM value_document_tills WHERE till_id = ?2 AND designation <> ?1";
constexpr const char* kPutConflict =
    "INSERT INTO value_document_conflicts (doc_type, number, till, till_id, receipt_number, noted_at, message) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (doc_type, number, till, till_id, receipt_number) "
    "DO UPDATE SET noted_at = excluded.noted_at, message = excluded.message";
constexpr const char* kDropConflict =
    "DELETE FROM value_document_conflicts WHERE doc_type = ?1 AND number = ?2 AND till = ?3 AND till_id = ?4 "
    "AND receipt_number = ?5";
constexpr const char* kAllConflicts =
    "SELECT doc_type, number, till, till_id, receipt_number, noted_at, message FROM value_document_conflicts "
    "ORDER BY noted_at, doc_type, number";
constexpr const char* kInsertRestored =
    "INSERT INTO value_documents (doc_type, number, amount_minor, issued_at, issued_on_receipt, replaces_number) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (doc_type, number) DO NOTHING";
constexpr const char* kRaiseSeries =
    "INSERT INTO value_document_series (doc_type, next_number) VALUES (?1, ?2) "
    "ON CONFLICT (doc_type) DO UPDATE SET next_number = max(next_number, excluded.next_number)";
constexpr const char* kKey = "SELECT key FROM value_document_key WHERE id = 1";
constexpr const char* kInsertKey = "INSERT INTO value_document_key (id, key) VALUES (1, ?1)";

constexpr std::size_t kKeyBytes = 32;

// A file another program held locked for the whole busy wait is no refusal.
ValueDocumentError db_error(const sqlite::SqliteError& e) {
    constexpr int kBusy = 5;    // SQLITE_BUSY
    constexpr int kLocked = 6;  // SQLITE_LOCKED
    const int primary = e.code & 0xff;
    return ValueDocumentError{e.message, primary == kBusy || primary == kLocked};
}

ValueDocumentError no_rows() { return ValueDocumentError{"Query returned no rows"}; }

std::string document_name(ValueDocumentType type, std::int64_t number) {
    return fmt::format("{} {}", type.display_name(), number);
}

std::string too_large_text(std::int64_t amount_minor) {
    return fmt::format("en värdehandling kan vara på högst {} öre, fick {}", value_document::kMaxAmountMinor,
                       amount_minor);
}

// A prepared statement with its values bound from ?1 on.
template <typename... Values>
Result<sqlite::Statement> statement(sqlite::Database& db, const char* sql, const Values&... values) {
    auto prepared = db.prepare(sql);
    if (!prepared) return base::fail(db_error(prepared.error()));
    int index = 0;
    sqlite::Status bound;
    [[maybe_unused]] const auto bind_next = [&](const auto& value) {
        bound = prepared->bind(++index, value);
        return bound.ok();
    };
    if (!(bind_next(values) && ...)) return base::fail(db_error(bound.error()));
    return std::move(prepared).value();
}

// Runs a statement without rows and gives the number of rows it changed.
template <typename... Values>
Result<int> change(sqlite::Database& db, const char* sql, const Values&... values) {
    auto s = statement(db, sql, values...);
    if (!s) return base::fail(std::move(s).error());
    if (auto r = s->run(); !r) return base::fail(db_error(r.error()));
    return db.changes();
}

Result<bool> step(sqlite::Statement& s) {
    auto row = s.step();
    if (!row) return base::fail(db_error(row.error()));
    return *row;
}

ValueDocumentError column_type_error(const sqlite::Statement& row, int column, const char* name) {
    return ValueDocumentError{fmt::format("Invalid column type {} at index: {}, name: {}",
                                          sqlite::column_type_name(row.type(column)), column, name)};
}

Result<std::optional<std::int64_t>> optional_int(const sqlite::Statement& row, int column, const char* name) {
    if (row.type(column) == ColumnType::Null) return std::optional<std::int64_t>();
    if (row.type(column) != ColumnType::Integer) return base::fail(column_type_error(row, column, name));
    return std::optional<std::int64_t>(row.int64(column));
}

Result<std::optional<std::string>> optional_text(const sqlite::Statement& row, int column, const char* name) {
    if (row.type(column) == ColumnType::Null) return std::optional<std::string>();
    if (row.type(column) != ColumnType::Text) return base::fail(column_type_error(row, column, name));
    return std::optional<std::string>(row.text(column));
}

Result<std::int64_t> required_int(const sqlite::Statement& row, int column, const char* name) {
    auto value = optional_int(row, column, name);
    if (!value) return base::fail(std::move(value).error());
    if (!*value) return base::fail(column_type_error(row, column, name));
    return **value;
}

// One row of the columns above. A kind this program does not know cannot be
// read: guessing one would let a foreign document be redeemed as ours.
Result<ValueDocument> read_document(const sqlite::Statement& row) {
    if (row.type(0) != ColumnType::Text) return base::fail(column_type_error(row, 0, "doc_type"));
    const std::string code = row.text(0);
    const auto type = ValueDocumentType::from_code(code);
    if (!type) {
        return base::fail(ValueDocumentError{
            fmt::format("Conversion error from type Text at index: 0, okänd typ {}", base::quoted(code))});
    }
    ValueDocument d;
    d.doc_type = *type;
    auto number = required_int(row, 1, "number");
    if (!number) return base::fail(std::move(number).error());
    d.number = *number;
    auto amount = required_int(row, 2, "amount_minor");
    if (!amount) return base::fail(std::move(amount).error());
    d.amount_minor = *amount;
    auto issued_at = optional_text(row, 3, "issued_at");
    if (!issued_at) return base::fail(std::move(issued_at).error());
    if (!*issued_at) return base::fail(column_type_error(row, 3, "issued_at"));
    d.issued_at = std::move(**issued_at);
    auto issued_on_receipt = optional_int(row, 4, "issued_on_receipt");
    if (!issued_on_receipt) return base::fail(std::move(issued_on_receipt).error());
    d.issued_on_receipt = *issued_on_receipt;
    auto redeemed_at = optional_text(row, 5, "redeemed_at");
    if (!redeemed_at) return base::fail(std::move(redeemed_at).error());
    d.redeemed_at = std::move(*redeemed_at);
    auto redeemed_on_receipt = optional_int(row, 6, "redeemed_on_receipt");
    if (!redeemed_on_receipt) return base::fail(std::move(redeemed_on_receipt).error());
    d.redeemed_on_receipt = *redeemed_on_receipt;
    auto replaces_number = optional_int(row, 7, "replaces_number");
    if (!replaces_number) return base::fail(std::move(replaces_number).error());
    d.replaces_number = *replaces_number;
    auto valid_until = optional_text(row, 8, "valid_until");
    if (!valid_until) return base::fail(std::move(valid_until).error());
    d.valid_until = std::move(*valid_until);
    auto voided = required_int(row, 9, "voided");
    if (!voided) return base::fail(std::move(voided).error());
    d.voided = *voided != 0;
    return d;
}

// The database file, made readable by its owner alone before SQLite first
// opens it: it holds the signing key. SQLite gives its -wal and -shm files
// the same mode. An existing file keeps the mode it has.
Result<void> create_private_file(const std::filesystem::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0 && errno != EEXIST) {
        return base::fail(ValueDocumentError{std::error_code(errno, std::generic_category()).message()});
    }
    return {};
}

std::string openssl_error() {
    char text[256] = "unknown error";
    if (const unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The key is made once, by whichever program gets the write lock first; the
// check is repeated under the lock so that two programs opening a new file
// together end with one key.
Result<void> ensure_key(sqlite::Database& db) {
    const auto has_key = [&db]() -> Result<bool> {
        auto s = statement(db, kKey);
        if (!s) return base::fail(std::move(s).error());
        return step(*s);
    };
    auto found = has_key();
    if (!found) return base::fail(std::move(found).error());
    if (*found) return {};

    auto transaction = sqlite::Transaction::begin(db);
    if (!transaction) return base::fail(db_error(transaction.error()));
    found = has_key();
    if (!found) return base::fail(std::move(found).error());
    if (*found) return {};
    std::string key(kKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) {
        return base::fail(ValueDocumentError{fmt::format("kunde inte skapa nyckel: {}", openssl_error())});
    }
    auto insert = db.prepare(kInsertKey);
    if (!insert) return base::fail(db_error(insert.error()));
    if (auto r = insert->bind_blob(1, key); !r) return base::fail(db_error(r.error()));
    if (auto r = insert->run(); !r) return base::fail(db_error(r.error()));
    if (auto r = transaction->commit(); !r) return base::fail(db_error(r.error()));
    return {};
}

Result<std::optional<ValueDocument>> find_in(sqlite::Database& db, ValueDocumentType type, std::int64_t number) {
    auto s = statement(db, kFind, type.code(), number);
    if (!s) return base::fail(std::move(s).error());
    auto row = step(*s);
    if (!row) return base::fail(std::move(row).error());
    if (!*row) return std::optional<ValueDocument>();
    auto document = read_document(*s);
    if (!document) return base::fail(std::move(document).error());
    return std::optional<ValueDocument>(std::move(document).value());
}

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whether the claim the file holds is the one a till presents. A hold taken
// before tills had an identity is its designation's and receipt's.
bool same_holder(const value_document::Claim& held, const value_document::Claim& presented) {
    return held.till == presented.till && held.receipt_number == presented.receipt_number &&
           (held.till_id.empty() || held.till_id == presented.till_id);
}

using StoredClaim = SqliteValueDocumentStore::StoredClaim;

bool holds_against(const StoredClaim& stored, const value_document::Claim& other) {
    return !stored.redeemed && !same_holder(stored.claim, other);
}

// Every row of the statement that `read` makes something of.
template <typename T, typename Read>
Result<std::vector<T>> rows_of(sqlite::Statement& s, Read read) {
    std::vector<T> rows;
    for (;;) {
        auto row = step(s);
        if (!row) return base::fail(std::move(row).error());
        if (!*row) return rows;
        if (auto item = read(s)) rows.push_back(std::move(*item));
    }
}

// The claim columns from `first` on.
StoredClaim read_claim(const sqlite::Statement& s, int first) {
    return StoredClaim{value_document::Claim{s.text(first), s.int64(first + 1), s.text(first + 2)},
                       s.int64(first + 3) != 0, s.int64(first + 4)};
}

Result<std::optional<StoredClaim>> claim_in(sqlite::Database& db, ValueDocumentType type, std::int64_t number) {
    auto s = statement(db, kClaim, type.code(), number);
    if (!s) return base::fail(std::move(s).error());
    auto row = step(*s);
    if (!row) return base::fail(std::move(row).error());
    if (!*row) return std::optional<StoredClaim>();
    return std::optional<StoredClaim>(read_claim(*s, 0));
}

Result<void> put_claim(sqlite::Database& db, ValueDocumentType type, std::int64_t number,
                       const value_document::Claim& claim, bool redeemed) {
    auto r = change(db, kPutClaim, type.code(), number, claim.till, claim.receipt_number, claim.till_id,
                    static_cast<std::int64_t>(redeemed ? 1 : 0), unix_now());
    if (!r) return base::fail(std::move(r).error());
    return {};
}

// The designation made the till's, and every other it had let go: a till
// goes by one designation, and one it gave up is free for another till.
Result<void> give_designation(sqlite::Database& db, const value_document::TillName& till) {
    if (auto r = change(db, kDropOtherDesignations, till.designation, till.id); !r) {
        return base::fail(std::move(r).error());
    }
    if (auto r = change(db, kPutTill, till.designation, till.id); !r) return base::fail(std::move(r).error());
    return {};
}

// The designation made the till's own, unless another till has it. A copy of
// a till's folder is another till too: the designation stays with the till
// that had it first until the operator moves it.
Result<void> enrol_in(sqlite::Database& db, const value_document::TillName& till) {
    if (till.id.empty()) return {};
    auto s = statement(db, kTillOf, till.designation);
    if (!s) return base::fail(std::move(s).error());
    auto row = step(*s);
    if (!row) return base::fail(std::move(row).error());
    if (!*row) return give_designation(db, till);
    if (s->text(0) != till.id) {
        return base::fail(ValueDocumentError{value_document::designation_taken_text(till.designation)});
    }
    return {};
}

Result<void> note_conflict(sqlite::Database& db, ValueDocumentType type, std::int64_t number,
                           const value_document::Claim& claim, const std::string& message) {
    auto r = change(db, kPutConflict, type.code(), number, claim.till, claim.till_id, claim.receipt_number,
                    unix_now(), message);
    if (!r) return base::fail(std::move(r).error());
    return {};
}

ValueDocumentError already_redeemed(ValueDocumentType type, const ValueDocument& document) {
    return ValueDocumentError{fmt::format("{} är redan inlöst ({})", document_name(type, document.number),
                                          document.redeemed_at.value_or(""))};
}

// The document and its claim in one state of the file, under the write lock
// the caller holds; an answer for a document that cannot be claimed at all.
struct Claimable {
    ValueDocument document;
    std::optional<StoredClaim> stored;
};
Result<Claimable> claimable(sqlite::Database& db, ValueDocumentType type, std::int64_t number) {
    auto found = find_in(db, type, number);
    if (!found) return base::fail(std::move(found).error());
    if (!*found) {
        return base::fail(ValueDocumentError{fmt::format("{} finns inte i registret", document_name(type, number))});
    }
    auto stored = claim_in(db, type, number);
    if (!stored) return base::fail(std::move(stored).error());
    return Claimable{std::move(**found), std::move(*stored)};
}

// Whether the document was redeemed by this very claim: a repeated request.
bool redeemed_by(const Claimable& c, const value_document::Claim& claim) {
    return c.document.redeemed_at && c.stored && c.stored->redeemed && same_holder(c.stored->claim, claim);
}

// Why an outstanding document cannot go to the claim, if it cannot.
std::optional<ValueDocumentError> refusal(ValueDocumentType type, const Claimable& c,
                                          const value_document::Claim& claim) {
    if (c.document.redeemed_at) return already_redeemed(type, c.document);
    if (c.document.voided) {
        return ValueDocumentError{fmt::format("{} är makulerad", document_name(type, c.document.number))};
    }
    if (c.stored && holds_against(*c.stored, claim)) {
        return ValueDocumentError{value_document::reserved_elsewhere_text(type, c.stored->claim)};
    }
    return std::nullopt;
}

}  // namespace

Result<SqliteValueDocumentStore> SqliteValueDocumentStore::open(const std::filesystem::path& path) {
    if (const auto folder = path.parent_path(); !folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return base::fail(ValueDocumentError{ec.message()});
    }
    if (auto r = create_private_file(path); !r) return base::fail(std::move(r).error());
    auto db = sqlite::Database::open(path);
    if (!db) return base::fail(db_error(db.error()));
    // Every failure below drops `db`, which closes the connection.
    // The setup program's register writes while the till holds the file open.
    if (auto r = db->exec("PRAGMA journal_mode = WAL"); !r) return base::fail(db_error(r.error()));
    // The tables are made under the write lock, as every write here is: a
    // deferred transaction that read the schema before another program made
    // it would be refused at once rather than wait.
    {
        auto transaction = sqlite::Transaction::begin(*db);
        if (!transaction) return base::fail(db_error(transaction.error()));
        if (auto r = db->exec(kSchema); !r) return base::fail(db_error(r.error()));
        auto migrated = [&]() -> Result<bool> {
            auto has_till_id = statement(*db, kClaimsHaveTillId);
            if (!has_till_id) return base::fail(std::move(has_till_id).error());
            if (auto row = step(*has_till_id); !row) return base::fail(std::move(row).error());
            return has_till_id->int64(0) > 0;
        }();
        if (!migrated) return base::fail(std::move(migrated).error());
        if (!*migrated) {
            if (auto r = db->exec(kClaimsGainTillId); !r) return base::fail(db_error(r.error()));
        }
        if (auto r = transaction->commit(); !r) return base::fail(db_error(r.error()));
    }
    if (auto r = ensure_key(*db); !r) return base::fail(std::move(r).error());
    return SqliteValueDocumentStore(std::move(db).value());
}

Result<ValueDocument> SqliteValueDocumentStore::issue(ValueDocumentType type, std::int64_t amount_minor,
                                                      const std::string& issued_at,
                                                      std::optional<std::int64_t> issued_on_receipt,
                                                      std::optional<std::int64_t> replaces_number) {
    if (amount_minor < 1) {
        return base::fail(
            ValueDocumentError{fmt::format("en värdehandling måste ha ett positivt belopp, fick {}", amount_minor)});
    }
    if (amount_minor > value_document::kMaxAmountMinor) return base::fail(ValueDocumentError{too_large_text(amount_minor)});
    // The write lock from the start: a deferred transaction that read the
    // series would fail at its first write when the other program wrote.
    auto transaction = sqlite::Transaction::begin(db_);
    if (!transaction) return base::fail(db_error(transaction.error()));

    // A document is replaced at most once, since it is redeemed whole: a
    // second issue for the same replacement is the till asking again after
    // losing the answer, and gets the document the first one made.
    if (replaces_number) {
        auto earlier = statement(db_, kRemainderOf, type.code(), *replaces_number);
        if (!earlier) return base::fail(std::move(earlier).error());
        auto row = step(*earlier);
        if (!row) return base::fail(std::move(row).error());
        if (*row) {
            auto made = find_in(db_, type, earlier->int64(0));
            if (!made) return base::fail(std::move(made).error());
            if (*made && (*made)->amount_minor == amount_minor) return std::move(**made);
            return base::fail(ValueDocumentError{fmt::format("{} är redan ersatt av {}",
                                                             document_name(type, *replaces_number),
                                                             document_name(type, earlier->int64(0)))});
        }
    }

    auto next = statement(db_, kNextNumber, type.code());
    if (!next) return base::fail(std::move(next).error());
    auto row = step(*next);
    if (!row) return base::fail(std::move(row).error());
    std::int64_t number = 1;
    if (*row) {
        if (next->type(0) != ColumnType::Integer) return base::fail(column_type_error(*next, 0, "next_number"));
        number = next->int64(0);
    }
    if (number == std::numeric_limits<std::int64_t>::max()) {
        return base::fail(ValueDocumentError{fmt::format("nummerserien för {} är slut", type.display_name())});
    }
    if (auto r = change(db_, kMoveSeries, type.code(), number + 1); !r) return base::fail(std::move(r).error());
    if (auto r = change(db_, kInsert, type.code(), number, amount_minor, issued_at, issued_on_receipt,
                        replaces_number);
        !r) {
        return base::fail(std::move(r).error());
    }
    auto issued = find_in(db_, type, number);
    if (!issued) return base::fail(std::move(issued).error());
    if (!*issued) return base::fail(ValueDocumentError{"värdehandlingen försvann direkt efter utfärdandet"});
    if (auto r = transaction->commit(); !r) return base::fail(db_error(r.error()));
    return std::move(**issued);
}

Result<std::optional<ValueDocument>> SqliteValueDocumentStore::find(ValueDocumentType type, std::int64_t number) {
    return find_in(db_, type, number);
}

Result<ValueDocument> SqliteValueDocumentStore::redeem(ValueDocumentType type, std::int64_t number,
                                                       const std::string& redeemed_at,
                                                       std::optional<std::int64_t> redeemed_on_receipt) {
    // The change, its read-back and the explanation of a refusal all see one
    // state of the file.
    auto transaction = sqlite::Transaction::begin(db_);
    if (!transaction) return base::fail(db_error(transaction.error()));
    // A till that does not reserve still may not take a document another
    // till's receipt holds; a lapsed hold goes with the redemption.
    auto stored = claim_in(db_, type, number);
    if (!stored) return base::fail(std::move(stored).error());
    if (*stored && holds_against(**stored, value_document::Claim{})) {
        auto found = find_in(db_, type, number);
        if (!found) return base::fail(std::move(found).error());
        if (*found && (*found)->outstanding()) {
            return base::fail(ValueDocumentError{value_document::reserved_elsewhere_text(type, (*stored)->claim)});
        }
    }
    if (*stored && !(*stored)->redeemed) {
        if (auto r = change(db_, kDropClaim, type.code(), number); !r) return base::fail(std::move(r).error());
    }
    auto changed = change(db_, kRedeem, type.code(), number, redeemed_at, redeemed_on_receipt);
    if (!changed) return base::fail(std::move(changed).error());
    auto found = find_in(db_, type, number);
    if (!found) return base::fail(std::move(found).error());
    const std::string name = document_name(type, number);
    if (*changed == 1) {
        if (!*found) return base::fail(ValueDocumentError{"värdehandlingen försvann vid inlösen"});
        if (auto r = transaction->commit(); !r) return base::fail(db_error(r.error()));
        return std::move(**found);
    }
    if (!*found) return base::fail(ValueDocumentError{fmt::format("{} finns inte i registret", name)});
    if ((*found)->voided) return base::fail(ValueDocumentError{fmt::format("{} är makulerad", name)});
    return base::fail(
        ValueDocumentError{fmt::format("{} är redan inlöst ({})", name, (*found)->redeemed_at.value_or(""))});
}

Result<ValueDocument> SqliteValueDocumentStore::reserve(ValueDocumentType type, std::int64_t number,
                                                        const value_document::Claim& claim) {
    // Under the write lock from the first read: of two tills asking at once,
    // the second sees the first one's claim.
    auto transaction = sqlite::Transaction::begin(db_);
    if (!transaction) return base::fail(db_error(transaction.error()));
    if (auto r = enrol_in(db_, value_document::TillName{claim.till, claim.till_id}); !r) {
        return base::fail(std::move(r).error());
    }
    auto c = claimable(db_, type, number);
    if (!c) return base::fail(std::move(c).error());
    if (redeemed_by(*c, claim)) return std::move(c->document);
    if (auto refused = refusal(type, *c, claim)) return base::fail(std::move(*refused));
    // The same claim asked again keeps the time its hold began.
    if (!c->stored || !same_holder(c->stored->claim, claim)) {
        if (auto r = put_claim(db_, type, number, claim, false); !r) return base::fail(std::move(r).error());
    }
    if (auto r = transaction->commit(); !r) return base::fail(db_error(r.error()));
    return std::move(c->document);
}

Result<ValueDocument> SqliteValueDocumentStore::redeem_reserved(ValueDocumentType type, std::int64_t number,
                                                                const value_document::Claim& claim,
                                                                const std::string& redeemed_at) {
    auto transaction = sqlite::Transaction::begin(db_);
    if (!transaction) return base::fail(db_error(transaction.error()));
    auto c = claimable(db_, type, number);
    // The till's sale stands paid by the note whatever the register says:
    // a refusal stays in the file as a conflict for the shop to settle.
    const auto refuse = [&](ValueDocumentError refused) -> Result<ValueDocument> {
        if (auto r = note_conflict(db_, type, number, claim, refused.message); !r) return base::fail(std::move(r).error());
        if (auto r = transaction->commit(); !r) return base::fail(db_error(r.error()));
        return base::fail(std::move(refused));
    };
    if (!c) return c.error().unanswered ? base::fail(std::move(c).error()) : refuse(std::move(c).error());
    if (redeemed_by(*c, claim)) return std::move(c->document);
    if (auto refused = refusal(type, *c, claim)) return refuse(std::move(*refused));
    auto changed = change(db_, kRedeem, type.code(), number, redeemed_at, claim.receipt_number);
    if (!changed) return base::fail(std::move(changed).error());
    // The claim stays, marked redeemed, so that the same request again is
    // known for what it is.
    if (auto r = put_claim(db_, type, number, claim, true); !r) return base::fail(std::move(r).error());
    if (auto r = change(db_, kDropConflict, type.code(), number, claim.till, claim.till_id, claim.receipt_number);
        !r) {
        return base::fail(std::move(r).error());
    }
    auto redeemed = find_in(db_, type, number);
    if (!redeemed) return base::fail(std::move(redeemed).error());
    if (*changed != 1 || !*redeemed) return base::fail(ValueDocumentError{"värdehandlingen försvann vid inlösen"});
    if (auto r = transaction->commit(); !r) return base::fail(db_error(r.error()));
    return std::move(**redeemed);
}

Result<void> SqliteValueDocumentStore::release(ValueDocumentType type, std::int64_t number,
                                               const value_document::Claim& claim) {
    auto transaction = sqlite::Transaction::begin(db_);
    if (!transaction) return base::fail(db_error(transaction.error()));
    auto stored = claim_in(db_, type, number);
    if (!stored) return base::fail(std::move(stored).error());
    if (!*stored || !same_holder((*stored)->claim, claim)) return {};
    if ((*stored)->redeemed) {
        auto found = find_in(db_, type, number);
        if (!found) return base::fail(std::move(found).error());
        if (*found) return base::fail(already_redeemed(type, **found));
        return {};
    }
    if (auto r = change(db_, kDropClaim, type.code(), number); !r) return base::fail(std::move(r).error());
    if (auto r = transaction->commit(); !r) return base::fail(db_error(r.error()));
    return {};
}

Result<void> SqliteValueDocumentStore::void_(ValueDocumentType type, std::int64_t number) {
    auto transaction = sqlite::Transaction::begin(db_);
    if (!transaction) return base::fail(db_error(transaction.error()));
    // A held note may already have paid its receipt: voiding it would leave
    // that sale paid by nothing and its remainder never issued.
    auto stored = claim_in(db_, type, number);
    if (!stored) return base::fail(std::move(stored).error());
    if (*stored && holds_against(**stored, value_document::Claim{})) {
        return base::fail(ValueDocumentError{fmt::format(
            "{} hålls av kassa {} (kvitto {}) och kan inte makuleras förrän den kassan har löst in eller släppt den",
            document_name(type, number), (*stored)->claim.till, (*stored)->claim.receipt_number)});
    }
    auto changed = change(db_, kVoid, type.code(), number);
    if (!changed) return base::fail(std::move(changed).error());
    if (*changed == 1) {
        if (auto r = transaction->commit(); !r) return base::fail(db_error(r.error()));
        return {};
    }
    auto found = find_in(db_, type, number);
    if (!found) return base::fail(std::move(found).error());
    const std::string name = document_name(type, number);
    if (!*found) return base::fail(ValueDocumentError{fmt::format("{} finns inte i registret", name)});
    return base::fail(ValueDocumentError{fmt::format("{} är redan inlöst och kan inte makuleras", name)});
}

Result<std::vector<ValueDocument>> SqliteValueDocumentStore::list(std::optional<ValueDocumentType> type) {
    auto s = type ? statement(db_, kListKind, type->code()) : statement(db_, kListAll);
    if (!s) return base::fail(std::move(s).error());
    std::vector<ValueDocument> documents;
    for (;;) {
        auto row = step(*s);
        if (!row) return base::fail(std::move(row).error());
        if (!*row) return documents;
        auto document = read_document(*s);
        if (!document) return base::fail(std::move(document).error());
        documents.push_back(std::move(document).value());
    }
}

Result<std::int64_t> SqliteValueDocumentStore::outstanding_total_minor(ValueDocumentType type) {
    auto s = statement(db_, kOutstanding, type.code());
    if (!s) return base::fail(std::move(s).error());
    auto row = step(*s);
    if (!row) return base::fail(std::move(row).error());
    if (!*row) return base::fail(no_rows());
    return s->int64(0);
}

Result<std::string> SqliteValueDocumentStore::signing_key() {
    auto s = statement(db_, kKey);
    if (!s) return base::fail(std::move(s).error());
    auto row = step(*s);
    if (!row) return base::fail(std::move(row).error());
    if (!*row) return base::fail(no_rows());
    return s->blob(0);
}

Result<void> SqliteValueDocumentStore::enrol_till(const value_document::TillName& till) {
    auto transaction = sqlite::Transaction::begin(db_);
    if (!transaction) return base::fail(db_error(transaction.error()));
    if (auto r = enrol_in(db_, till); !r) return base::fail(std::move(r).error());
    if (auto r = transaction->commit(); !r) return base::fail(db_error(r.error()));
    return {};
}

Result<void> SqliteValueDocumentStore::move_designation(const value_document::TillName& till) {
    auto transaction = sqlite::Transaction::begin(db_);
    if (!transaction) return base::fail(db_error(transaction.error()));
    if (auto r = give_designation(db_, till); !r) return base::fail(std::move(r).error());
    if (auto r = transaction->commit(); !r) return base::fail(db_error(r.error()));
    return {};
}

Result<std::vector<SqliteValueDocumentStore::HeldDocument>> SqliteValueDocumentStore::claims() {
    auto s = statement(db_, kAllClaims);
    if (!s) return base::fail(std::move(s).error());
    return rows_of<HeldDocument>(*s, [](const sqlite::Statement& row) -> std::optional<HeldDocument> {
        // A kind this program does not know holds nothing it pays with.
        const auto type = ValueDocumentType::from_code(row.text(0));
        if (!type) return std::nullopt;
        return HeldDocument{*type, row.int64(1), read_claim(row, 2)};
    });
}

Result<std::vector<SqliteValueDocumentStore::Conflict>> SqliteValueDocumentStore::conflicts() {
    auto s = statement(db_, kAllConflicts);
    if (!s) return base::fail(std::move(s).error());
    return rows_of<Conflict>(*s, [](const sqlite::Statement& row) -> std::optional<Conflict> {
        const auto type = ValueDocumentType::from_code(row.text(0));
        if (!type) return std::nullopt;
        return Conflict{*type, row.int64(1), value_document::Claim{row.text(2), row.int64(4), row.text(3)},
                        row.int64(5), row.text(6)};
    });
}

Result<std::optional<value_document::Claim>> SqliteValueDocumentStore::release_hold(ValueDocumentType type,
                                                                                   std::int64_t number) {
    auto transaction = sqlite::Transaction::begin(db_);
    if (!transaction) return base::fail(db_error(transaction.error()));
    auto stored = claim_in(db_, type, number);
    if (!stored) return base::fail(std::move(stored).error());
    if (!*stored || (*stored)->redeemed) return std::optional<value_document::Claim>();
    if (auto r = change(db_, kDropHold, type.code(), number); !r) return base::fail(std::move(r).error());
    if (auto r = transaction->commit(); !r) return base::fail(db_error(r.error()));
    return std::optional<value_document::Claim>((*stored)->claim);
}

Result<bool> SqliteValueDocumentStore::restore_issued(const ValueDocument& document) {
    auto inserted = change(db_, kInsertRestored, document.doc_type.code(), document.number, document.amount_minor,
                           document.issued_at, document.issued_on_receipt, document.replaces_number);
    if (!inserted) return base::fail(std::move(inserted).error());
    return *inserted == 1;
}

Result<bool> SqliteValueDocumentStore::restore_redeemed(ValueDocumentType type, std::int64_t number,
                                                       const std::string& redeemed_at,
                                                       const value_document::Claim& claim) {
    auto transaction = sqlite::Transaction::begin(db_);
    if (!transaction) return base::fail(db_error(transaction.error()));
    auto changed = change(db_, kRedeem, type.code(), number, redeemed_at, claim.receipt_number);
    if (!changed) return base::fail(std::move(changed).error());
    if (*changed == 0) return false;
    if (auto r = put_claim(db_, type, number, claim, true); !r) return base::fail(std::move(r).error());
    if (auto r = transaction->commit(); !r) return base::fail(db_error(r.error()));
    return true;
}

Result<std::optional<std::int64_t>> SqliteValueDocumentStore::raise_series(ValueDocumentType type,
                                                                           std::int64_t next_number) {
    auto transaction = sqlite::Transaction::begin(db_);
    if (!transaction) return base::fail(db_error(transaction.error()));
    auto before = statement(db_, kNextNumber, type.code());
    if (!before) return base::fail(std::move(before).error());
    auto row = step(*before);
    if (!row) return base::fail(std::move(row).error());
    const std::int64_t current = *row ? before->int64(0) : 1;
    if (current >= next_number) return std::optional<std::int64_t>();
    if (auto r = change(db_, kRaiseSeries, type.code(), next_number); !r) return base::fail(std::move(r).error());
    if (auto r = transaction->commit(); !r) return base::fail(db_error(r.error()));
    return std::optional<std::int64_t>(current);
}

}  // namespace tovarn::value_document_sqlite
