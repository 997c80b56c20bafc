#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>

#include "src/sqlite.hpp"
#include "src/value_document_qr.hpp"
#include "src/value_document_sqlite.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/value_document_kinds.hpp"

namespace {

using namespace tovarn::value_document;
using testing_support::run_command;
using testing_support::shell_quoted;
using testing_support::TempDir;
using tovarn::value_document_sqlite::SqliteValueDocumentStore;
using Refused = ValueDocumentVerification::Refused;
using Valid = ValueDocumentVerification::Valid;

using testing_support::kCredit;
using testing_support::kGiftCard;
using testing_support::kBonus;

// What the sqlite3 tool prints for the statement on the file.
std::string sql(const std::filesystem::path& db, const std::string& statement) {
    return run_command("sqlite3 " + shell_quoted(db.string()) + " " + shell_quoted(statement)).output;
}

unsigned file_mode(const std::filesystem::path& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 ? (s.st_mode & 07777) : 0;
}

struct Register {
    TempDir dir;
    std::filesystem::path path = dir.path() / "values.db";
    SqliteValueDocumentStore store = SqliteValueDocumentStore::open(path).value();

    ValueDocument issue(ValueDocumentType type, std::int64_t amount, const std::string& at = "2026-12-16T10:00:00") {
        auto d = store.issue(type, amount, at, std::nullopt, std::nullopt);
        EXPECT_TRUE(d) << d.error().message;
        return d ? *d : ValueDocument{};
    }
    std::string error_of_redeem(ValueDocumentType type, std::int64_t number) {
        auto r = store.redeem(type, number, "2026-12-17T09:00:00", 77);
        return r ? "" : r.error().message;
    }
    std::string error_of_void(ValueDocumentType type, std::int64_t number) {
        auto r = store.void_(type, number);
        return r ? "" : r.error().message;
    }
    std::string series() const { return sql(path, "select * from value_document_series order by doc_type"); }
};

TEST(value_document_sqlite, a_new_file_in_a_new_folder_gets_its_tables_and_a_private_key) {
    TempDir dir;
    const auto path = dir.path() / "a" / "b" / "values.db";
    std::string key;
    {
        auto store = SqliteValueDocumentStore::open(path);
        ASSERT_TRUE(store) << store.error().message;
        auto k = store->signing_key();
        ASSERT_TRUE(k) << k.error().message;
        key = *k;
    }
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(file_mode(path), 0600u);
    EXPECT_EQ(sql(path, "select name from sqlite_master where type = 'table' order by name"),
              "value_document_claims\nvalue_document_conflicts\nvalue_document_key\nvalue_document_series\n"
              "value_document_tills\nvalue_documents\n");
    EXPECT_NE(sql(path, ".schema value_documents").find("PRIMARY KEY (doc_type, number)"), std::string::npos);
    EXPECT_EQ(sql(path, "pragma journal_mode"), "wal\n");
    EXPECT_EQ(sql(path, "select id, length(key) from value_document_key"), "1|32\n");

    // Reopening keeps the key; a second file gets another one.
    auto again = SqliteValueDocumentStore::open(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->signing_key().value(), key);
    EXPECT_EQ(sql(path, "select count(*) from value_document_key"), "1\n");
    EXPECT_NE(SqliteValueDocumentStore::open(dir.path() / "other.db")->signing_key().value(), key);
}

TEST(value_document_sqlite, an_existing_file_keeps_its_mode) {
    TempDir dir;
    const auto path = dir.write("values.db", "");
    std::filesystem::permissions(path, std::filesystem::perms(0640));
    ASSERT_TRUE(SqliteValueDocumentStore::open(path));
    EXPECT_EQ(file_mode(path), 0640u);
}

TEST(value_document_sqlite, opening_fails_with_the_systems_or_the_databases_text) {
    TempDir dir;
    dir.write("blocker", "x");
    auto under_file = SqliteValueDocumentStore::open(dir.path() / "blocker" / "values.db");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().message, "Not a directory");

    dir.write("garbage.db", std::string(4096, 'g'));
    auto garbage = SqliteValueDocumentStore::open(dir.path() / "garbage.db");
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().message, "file is not a database");
}

TEST(value_document_sqlite, each_kind_has_its_own_series) {
    Register r;
    auto first = r.store.issue(kCredit, 2500, "2026-12-16T10:00:00", 41, 9);
    ASSERT_TRUE(first) << first.error().message;
    ValueDocument expected;
    expected.doc_type = kCredit;
    expected.number = 1;
    expected.amount_minor = 2500;
    expected.issued_at = "2026-12-16T10:00:00";
    expected.issued_on_receipt = 41;
    expected.replaces_number = 9;
    EXPECT_EQ(*first, expected);
    EXPECT_TRUE(first->outstanding());
    EXPECT_EQ(r.series(), "credit|2\n");

    EXPECT_EQ(r.issue(kCredit, 1).number, 2);
    EXPECT_EQ(r.issue(kBonus, 1).number, 1);
    EXPECT_EQ(r.series(), "bonus|2\ncredit|3\n");
    EXPECT_EQ(r.store.find(kCredit, 1).value(), expected);
    EXPECT_EQ(r.store.find(kGiftCard, 1).value(), std::nullopt);
    EXPECT_EQ(sql(r.path, "select * from value_documents where number = 1 and doc_type = 'credit'"),
              "credit|1|2500|2026-12-16T10:00:00|41|||9||0\n");
}

TEST(value_document_sqlite, a_failed_issue_leaves_the_series_unmoved) {
    Register r;
    r.issue(kGiftCard, 100);
    for (const std::int64_t amount : {0, -1}) {
        auto refused = r.store.issue(kGiftCard, amount, "t", std::nullopt, std::nullopt);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message,
                  "en värdehandling måste ha ett positivt belopp, fick " + std::to_string(amount));
    }
    EXPECT_EQ(r.series(), "gift_card|2\n");

    // A number already taken (written behind the store's back) fails the
    // whole issue, series included.
    sql(r.path, "insert into value_documents (doc_type, number, amount_minor, issued_at) values ('gift_card', 2, 1, 'x')");
    auto clash = r.store.issue(kGiftCard, 100, "t", std::nullopt, std::nullopt);
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().message, "UNIQUE constraint failed: value_documents.doc_type, value_documents.number");
    EXPECT_EQ(r.series(), "gift_card|2\n");
    EXPECT_EQ(sql(r.path, "select count(*) from value_documents"), "2\n");
}

TEST(value_document_sqlite, values_reach_the_file_as_they_are) {
    Register r;
    const std::string odd = "2026'); DROP TABLE value_documents; --\"å";
    const auto d = r.issue(kBonus, 5, odd);
    EXPECT_EQ(d.issued_at, odd);
    EXPECT_EQ(sql(r.path, "select issued_at from value_documents"), odd + "\n");
    auto redeemed = r.store.redeem(kBonus, 1, odd, std::nullopt);
    ASSERT_TRUE(redeemed);
    EXPECT_EQ(redeemed->redeemed_at, odd);
}

TEST(value_document_sqlite, redeeming_and_voiding_move_a_document_forward_once) {
    Register r;
    r.issue(kCredit, 1000);  // credit 1
    for (int i = 0; i < 4; ++i) r.issue(kGiftCard, 500);
    r.issue(kBonus, 300);
    r.issue(kBonus, 300);

    auto redeemed = r.store.redeem(kCredit, 1, "2026-12-17T09:00:00", 77);
    ASSERT_TRUE(redeemed) << redeemed.error().message;
    EXPECT_EQ(redeemed->redeemed_at, "2026-12-17T09:00:00");
    EXPECT_EQ(redeemed->redeemed_on_receipt, 77);
    EXPECT_FALSE(redeemed->outstanding());
    EXPECT_EQ(r.store.find(kCredit, 1).value(), *redeemed);
    ASSERT_TRUE(r.store.redeem(kGiftCard, 4, "2026-12-17T09:30:00", std::nullopt));
    ASSERT_TRUE(r.store.void_(kBonus, 2));
    ASSERT_TRUE(r.store.void_(kBonus, 2)) << "voiding twice succeeds";
    EXPECT_TRUE(r.store.find(kBonus, 2).value()->voided);

    const struct {
        const char* what;
        std::string error;
        std::string expected;
    } cases[] = {
        {"redeem twice", r.error_of_redeem(kCredit, 1), "TILLGODOKVITTO 1 är redan inlöst (2026-12-17T09:00:00)"},
        {"void redeemed", r.error_of_void(kGiftCard, 4), "PRESENTKORT 4 är redan inlöst och kan inte makuleras"},
        {"redeem voided", r.error_of_redeem(kBonus, 2), "BONUSCHECK 2 är makulerad"},
        {"redeem missing", r.error_of_redeem(kCredit, 99), "TILLGODOKVITTO 99 finns inte i registret"},
        {"void missing", r.error_of_void(kCredit, 99), "TILLGODOKVITTO 99 finns inte i registret"},
        {"other kind", r.error_of_redeem(kGiftCard, 5), "PRESENTKORT 5 finns inte i registret"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.what;

    // A voided document that also carries a redemption (written elsewhere)
    // is reported as voided first; a redemption without time shows empty.
    sql(r.path, "update value_documents set redeemed_at = 'x', voided = 7 where doc_type = 'gift_card' and number = 1");
    EXPECT_EQ(r.error_of_redeem(kGiftCard, 1), "PRESENTKORT 1 är makulerad");
    EXPECT_TRUE(r.store.find(kGiftCard, 1).value()->voided) << "any value but 0 is voided";
    sql(r.path, "update value_documents set redeemed_at = '' where doc_type = 'gift_card' and number = 2");
    EXPECT_EQ(r.error_of_redeem(kGiftCard, 2), "PRESENTKORT 2 är redan inlöst ()");

    EXPECT_EQ(sql(r.path, "select doc_type, number, redeemed_at, redeemed_on_receipt, voided from value_documents "
                          "where doc_type <> 'gift_card' order by doc_type, number"),
              "bonus|1|||0\nbonus|2|||1\ncredit|1|2026-12-17T09:00:00|77|0\n");
}

TEST(value_document_sqlite, outstanding_totals_count_only_open_documents) {
    Register r;
    EXPECT_EQ(r.store.outstanding_total_minor(kCredit).value(), 0);
    r.issue(kCredit, 1000);
    r.issue(kCredit, 250);
    r.issue(kCredit, 40);
    r.issue(kGiftCard, 99999);
    EXPECT_EQ(r.store.outstanding_total_minor(kCredit).value(), 1290);
    ASSERT_TRUE(r.store.redeem(kCredit, 1, "t", std::nullopt));
    ASSERT_TRUE(r.store.void_(kCredit, 3));
    EXPECT_EQ(r.store.outstanding_total_minor(kCredit).value(), 250);
    EXPECT_EQ(r.store.outstanding_total_minor(kGiftCard).value(), 99999);
    EXPECT_EQ(r.store.outstanding_total_minor(kBonus).value(), 0);
}

TEST(value_document_sqlite, lists_by_number_or_by_time_then_kind_then_number) {
    Register r;
    r.issue(kGiftCard, 1, "2026-12-16T10:00:00");
    r.issue(kCredit, 1, "2026-12-16T10:00:00");
    r.issue(kBonus, 1, "2026-12-16T10:00:00");
    r.issue(kCredit, 1, "2026-12-15T08:00:00");
    r.issue(kBonus, 1, "2026-12-16T10:00:00");

    const auto keys = [](const std::vector<ValueDocument>& documents) {
        std::vector<std::string> out;
        for (const auto& d : documents) out.push_back(std::string(d.doc_type.code()) + " " + std::to_string(d.number));
        return out;
    };
    EXPECT_EQ(keys(r.store.list(std::nullopt).value()),
              (std::vector<std::string>{"credit 2", "bonus 1", "bonus 2", "credit 1", "gift_card 1"}));
    EXPECT_EQ(keys(r.store.list(kCredit).value()), (std::vector<std::string>{"credit 1", "credit 2"}));
    EXPECT_TRUE(r.store.list(kGiftCard).value().size() == 1);
}

TEST(value_document_sqlite, a_row_of_a_foreign_kind_cannot_be_read) {
    Register r;
    r.issue(kCredit, 1);
    sql(r.path, "insert into value_documents (doc_type, number, amount_minor, issued_at) values ('x', 1, 5, 'a')");
    auto all = r.store.list(std::nullopt);
    ASSERT_FALSE(all);
    EXPECT_NE(all.error().message.find("okänd typ \"x\""), std::string::npos) << all.error().message;
    EXPECT_EQ(r.store.list(kCredit).value().size(), 1u);
}

TEST(value_document_sqlite, codes_are_made_and_checked_with_the_files_key) {
    Register r;
    const auto d = r.issue(kGiftCard, 50000, "2026-03-05T14:22:10");
    auto codes = r.store.print_codes(d);
    ASSERT_TRUE(codes) << codes.error().message;
    const std::string key = r.store.signing_key().value();
    EXPECT_EQ(codes->first, tovarn::value_document_qr::qr_payload(d, key));
    EXPECT_EQ(codes->second, tovarn::value_document_qr::manual_code(d, key));
    EXPECT_TRUE(codes->first.starts_with(R"({"t":"gift_card","n":1,"a":50000,"d":"20260305","h":")"));

    EXPECT_EQ(r.store.verify_qr(" " + codes->first + "\n").value(),
              (ValueDocumentVerification{Valid{kGiftCard, 1, 50000}}));
    EXPECT_EQ(r.store.verify_manual(kGiftCard, 50000, codes->second).value(),
              (ValueDocumentVerification{Valid{kGiftCard, 1, 50000}}));
    for (const std::string scanned : {"12345", R"({"t":"voucher","n":1})"}) {
        EXPECT_EQ(r.store.verify_qr(scanned).value(), (ValueDocumentVerification{Refused{"ingen värdehandling"}}));
    }
    // The codes say nothing of whether the paper is still good: a redeemed
    // document's codes still verify; find and redeem tell.
    ASSERT_TRUE(r.store.redeem(kGiftCard, 1, "t", std::nullopt));
    EXPECT_TRUE(std::holds_alternative<Valid>(r.store.verify_qr(codes->first)->value));

    // Another installation's key refuses them.
    Register other;
    EXPECT_EQ(other.store.verify_qr(codes->first).value(),
              (ValueDocumentVerification{
                  Refused{"PRESENTKORT 1: koden stämmer inte - handlingen kan vara ändrad eller förfalskad"}}));
}

TEST(value_document_sqlite, a_writer_in_another_program_makes_issue_fail_with_nothing_written) {
    Register r;
    r.issue(kCredit, 1);
    auto other = tovarn::sqlite::Database::open(r.path).value();
    auto lock = tovarn::sqlite::Transaction::begin(other);
    ASSERT_TRUE(lock);
    auto blocked = r.store.issue(kCredit, 1, "t", std::nullopt, std::nullopt);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message, "database is locked");
    EXPECT_EQ(r.store.redeem(kCredit, 1, "t", std::nullopt).error().message, "database is locked");
    // Reading goes on while the other program writes.
    EXPECT_TRUE(r.store.find(kCredit, 1).value());
    ASSERT_TRUE(lock->commit());
    EXPECT_EQ(r.series(), "credit|2\n");
    EXPECT_EQ(r.issue(kCredit, 1).number, 2);
}

// Six programs open one new file at once and issue together: one key, and
// every kind numbered 1..N without a gap or a repeat. A writer whose wait for
// the lock runs out (the disk saturated by other work) tries again, as the
// store promises only the wait and a refusal that writes nothing; the counts
// below would show anything a refused issue left behind.
TEST(value_document_concurrency, six_writers_share_one_new_file) {
    TempDir dir;
    const auto path = dir.path() / "shared" / "values.db";
    constexpr int kWriters = 6;
    constexpr int kEach = 500;
    std::vector<std::unique_ptr<testing_support::ChildProcess>> writers;
    for (int i = 0; i < kWriters; ++i) {
        std::vector<std::string> argv = {VD_WRITER, "issue", path.string(), std::to_string(kEach)};
        if (i % 2 == 1) argv.push_back("reopen");
        writers.push_back(std::make_unique<testing_support::ChildProcess>(argv));
        ASSERT_TRUE(writers.back()->started());
    }
    for (int i = 0; i < kWriters; ++i) {
        const auto line = writers[i]->read_line(std::chrono::seconds(240));
        EXPECT_EQ(line, "issued " + std::to_string(kEach)) << "vd_writer " << i << " did not finish its issues in 240 s";
        EXPECT_EQ(writers[i]->wait(), 0) << "vd_writer " << i;
    }
    // Each writer takes the kinds in turn: 167 credit notes, 167 gift cards
    // and 166 bonus checks of its 500.
    EXPECT_EQ(sql(path,
                  "select d.doc_type, count(*), count(distinct d.number), min(d.number), max(d.number), s.next_number "
                  "from value_documents d join value_document_series s using (doc_type) "
                  "group by d.doc_type order by d.doc_type"),
              "bonus|996|996|1|996|997\ncredit|1002|1002|1|1002|1003\ngift_card|1002|1002|1|1002|1003\n");
    EXPECT_EQ(sql(path, "select count(*), length(key) from value_document_key"), "1|32\n");
    EXPECT_EQ(file_mode(path), 0600u);
}

std::string error_text(const Result<ValueDocument>& r) { return r ? "" : r.error().message; }

// One receipt of one till holds a note at a time; the same request again is
// answered as before, a hold ends only with its till or the operator, and a till that
// never reserves is kept off a held note too.
TEST(value_document_sqlite, one_claim_at_a_time_holds_a_note) {
    TempDir dir;
    auto store = SqliteValueDocumentStore::open(dir.path() / "values.db").value();
    const auto note = store.issue(kCredit, 10000, "2026-03-01T10:00:00", std::nullopt, std::nullopt).value();
    const Claim till1{"1", 5, "t1"};
    const Claim till2{"2", 5, "t2"};
    const Claim till1_next{"1", 6, "t1"};
    const std::string held_by_1 = "Tillgodokvittot används just nu i kassa 1 (kvitto 5) - vänta tills det köpet är klart";

    EXPECT_EQ(error_text(store.reserve(kCredit, note.number, till1)), "");
    EXPECT_EQ(error_text(store.reserve(kCredit, note.number, till1)), "");  // asked again
    EXPECT_EQ(error_text(store.reserve(kCredit, note.number, till2)), held_by_1);
    EXPECT_EQ(error_text(store.reserve(kCredit, note.number, till1_next)), held_by_1);
    EXPECT_EQ(error_text(store.redeem_reserved(kCredit, note.number, till2, "2026-03-05T10:00:00")), held_by_1);
    EXPECT_EQ(error_text(store.redeem(kCredit, note.number, "2026-03-05T10:00:00", 9)), held_by_1);
    EXPECT_TRUE(store.release(kCredit, note.number, till2));  // not its hold: nothing happens
    EXPECT_EQ(error_text(store.reserve(kCredit, note.number, till2)), held_by_1);

    const auto redeemed = store.redeem_reserved(kCredit, note.number, till1, "2026-03-05T10:00:00");
    ASSERT_TRUE(redeemed) << redeemed.error().message;
    EXPECT_EQ(redeemed->redeemed_on_receipt, 5);
    // The answer lost and the request sent again: the same document, no error.
    const auto again = store.redeem_reserved(kCredit, note.number, till1, "2026-03-05T10:00:07");
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, *redeemed);
    EXPECT_EQ(error_text(store.redeem_reserved(kCredit, note.number, till2, "2026-03-05T10:00:07")),
              fmt::format("TILLGODOKVITTO {} är redan inlöst (2026-03-05T10:00:00)", note.number));
    EXPECT_EQ(error_text(store.reserve(kCredit, note.number, till2)),
              fmt::format("TILLGODOKVITTO {} är redan inlöst (2026-03-05T10:00:00)", note.number));
    EXPECT_EQ(store.release(kCredit, note.number, till1).error().message,
              fmt::format("TILLGODOKVITTO {} är redan inlöst (2026-03-05T10:00:00)", note.number));

    // However long a hold lasts, it ends only with its till or the operator:
    // its receipt may have been signed.
    const auto other = store.issue(kCredit, 5000, "2026-03-01T10:00:00", std::nullopt, std::nullopt).value();
    EXPECT_EQ(error_text(store.reserve(kCredit, other.number, till1)), "");
    sql(dir.path() / "values.db", "update value_document_claims set held_at = 1, expires_at = 1");
    EXPECT_EQ(error_text(store.reserve(kCredit, other.number, till2)), held_by_1);
    EXPECT_EQ(store.release_hold(kCredit, other.number).value(), till1);
    EXPECT_EQ(store.release_hold(kCredit, other.number).value(), std::nullopt);
    EXPECT_EQ(error_text(store.reserve(kCredit, other.number, till2)), "");
    EXPECT_TRUE(store.release(kCredit, other.number, till2));
    EXPECT_EQ(error_text(store.redeem(kCredit, other.number, "2026-03-05T11:00:00", 3)), "");

    // Voided, missing and gift-card documents answer as redemption does.
    const auto card = store.issue(kGiftCard, 5000, "2026-03-01T10:00:00", std::nullopt, std::nullopt).value();
    ASSERT_TRUE(store.void_(kGiftCard, card.number));
    EXPECT_EQ(error_text(store.reserve(kGiftCard, card.number, till1)),
              fmt::format("PRESENTKORT {} är makulerad", card.number));
    EXPECT_EQ(error_text(store.reserve(kBonus, 77, till1)), "BONUSCHECK 77 finns inte i registret");
}

// A values.db written before notes could be held: opened by this program it
// gains the table of claims and keeps every document as it was.
TEST(value_document_sqlite, a_file_of_an_older_program_gains_the_claims_and_keeps_its_documents) {
    TempDir dir;
    const auto path = dir.path() / "values.db";
    sql(path,
        "CREATE TABLE value_documents (doc_type TEXT NOT NULL, number INTEGER NOT NULL, amount_minor INTEGER NOT NULL "
        "CHECK (amount_minor > 0), issued_at TEXT NOT NULL, issued_on_receipt INTEGER, redeemed_at TEXT, "
        "redeemed_on_receipt INTEGER, replaces_number INTEGER, valid_until TEXT, voided INTEGER NOT NULL DEFAULT 0, "
        "PRIMARY KEY (doc_type, number));"
        "CREATE TABLE value_document_series (doc_type TEXT PRIMARY KEY, next_number INTEGER NOT NULL);"
        "CREATE TABLE value_document_key (id INTEGER PRIMARY KEY CHECK (id = 1), key BLOB NOT NULL);"
        "INSERT INTO value_document_key VALUES (1, zeroblob(32));"
        "INSERT INTO value_document_series VALUES ('credit', 3);"
        "INSERT INTO value_documents (doc_type, number, amount_minor, issued_at) VALUES "
        "('credit', 1, 10000, '2025-01-01T10:00:00'), ('credit', 2, 2000, '2025-01-02T10:00:00');");
    auto store = SqliteValueDocumentStore::open(path);
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(store->list(kCredit).value().size(), 2u);
    EXPECT_EQ(store->signing_key().value(), std::string(32, '\0'));
    EXPECT_EQ(error_text(store->reserve(kCredit, 1, Claim{"1", 1, "t1"})), "");
    EXPECT_EQ(error_text(store->redeem(kCredit, 2, "2026-03-05T10:00:00", 4)), "");
    EXPECT_EQ(store->issue(kCredit, 100, "2026-03-05T10:00:00", std::nullopt, std::nullopt)->number, 3);
    EXPECT_EQ(sql(path, "select doc_type, number, till, receipt_number, redeemed from value_document_claims"),
              "credit|1|1|1|0\n");
}

// Amounts are capped so that a kind's outstanding sum fits; a sum that does
// not (rows written past this program) is an error, never a total of 0.
TEST(value_document_sqlite, amounts_are_capped_and_a_sum_that_overflows_is_an_error) {
    TempDir dir;
    const auto path = dir.path() / "values.db";
    auto store = SqliteValueDocumentStore::open(path).value();
    EXPECT_EQ(error_text(store.issue(kBonus, kMaxAmountMinor, "2026-03-05T10:00:00", std::nullopt, std::nullopt)),
              "");
    EXPECT_EQ(error_text(store.issue(kBonus, kMaxAmountMinor + 1, "2026-03-05T10:00:00", std::nullopt, std::nullopt)),
              "en värdehandling kan vara på högst 10000000000 öre, fick 10000000001");
    EXPECT_EQ(store.outstanding_total_minor(kBonus).value(), kMaxAmountMinor);
    sql(path,
        "INSERT INTO value_documents (doc_type, number, amount_minor, issued_at) VALUES "
        "('gift_card', 1, 9223372036854775807, 'x'), ('gift_card', 2, 9223372036854775807, 'x')");
    const auto total = store.outstanding_total_minor(kGiftCard);
    ASSERT_FALSE(total);
    EXPECT_EQ(total.error().message, "integer overflow");
}

// A remainder asked for again after its answer was lost is the one issued.
TEST(value_document_sqlite, a_note_is_replaced_once) {
    TempDir dir;
    auto store = SqliteValueDocumentStore::open(dir.path() / "values.db").value();
    const auto first = store.issue(kCredit, 7500, "2026-03-05T10:00:00", 4, 12).value();
    const auto again = store.issue(kCredit, 7500, "2026-03-05T10:00:09", 4, 12).value();
    EXPECT_EQ(again, first);
    EXPECT_EQ(error_text(store.issue(kCredit, 100, "2026-03-05T10:00:09", 4, 12)),
              fmt::format("TILLGODOKVITTO 12 är redan ersatt av TILLGODOKVITTO {}", first.number));
    EXPECT_EQ(store.list(kCredit).value().size(), 1u);
}

// Tills asking for one note at the same moment, each through its own
// connection to the file: exactly one gets it, the others hear who has it.
TEST(value_document_concurrency, of_many_receipts_reserving_one_note_at_once_one_wins) {
    TempDir dir;
    const auto path = dir.path() / "values.db";
    const auto note = SqliteValueDocumentStore::open(path)
                          .value()
                          .issue(kCredit, 10000, "2026-03-05T10:00:00", std::nullopt, std::nullopt)
                          .value();
    constexpr int kTills = 12;
    std::latch ready(kTills);
    std::atomic<int> won{0};
    std::atomic<int> refused{0};
    std::vector<std::jthread> tills;
    for (int i = 0; i < kTills; ++i) {
        tills.emplace_back([&, i] {
            auto store = SqliteValueDocumentStore::open(path);
            ready.arrive_and_wait();
            if (!store) return;
            const auto held = store->reserve(kCredit, note.number, Claim{std::to_string(i + 1), 1, std::to_string(i + 1)});
            if (held) {
                ++won;
            } else if (held.error().message.starts_with("Tillgodokvittot används just nu i kassa ")) {
                ++refused;
            }
        });
    }
    tills.clear();
    EXPECT_EQ(won.load(), 1);
    EXPECT_EQ(refused.load(), kTills - 1);
    EXPECT_EQ(sql(path, "select count(*) from value_document_claims"), "1\n");
}

}  // namespace
