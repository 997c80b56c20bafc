#pragma once

#include <filesystem>

#include "src/sqlite.hpp"
#include "src/value_document.hpp"

namespace tovarn::value_document_sqlite {

// The documents, their number series and the key that signs their codes, in
// values.db. The till program and the setup program may hold the file open at
// once: every change runs in a transaction that takes the write lock at its
// start, so the two never trip over each other's half-done work.
class SqliteValueDocumentStore final : public value_document::ValueDocumentStore {
  public:
    // Creates the folder, the file (readable by its owner alone, since it
    // holds the signing key), the tables and the key when missing. A file
    // made before documents could be reserved gains the table of claims.
    static value_document::Result<SqliteValueDocumentStore> open(const std::filesystem::path& path);

    value_document::Result<value_document::ValueDocument> issue(
        value_document::ValueDocumentType type, std::int64_t amount_minor, const std::string& issued_at,
        std::optional<std::int64_t> issued_on_receipt, std::optional<std::int64_t> replaces_number) override;
    value_document::Result<std::optional<value_document::ValueDocument>> find(value_document::ValueDocumentType type,
                                                                              std::int64_t number) override;
    value_document::Result<value_document::ValueDocument> redeem(
        value_document::ValueDocumentType type, std::int64_t number, const std::string& redeemed_at,
        std::optional<std::int64_t> redeemed_on_receipt) override;
    value_document::Result<void> void_(value_document::ValueDocumentType type, std::int64_t number) override;
    value_document::Result<value_document::ValueDocument> reserve(value_document::ValueDocumentType type,
                                                                  std::int64_t number,
                                                                  const value_document::Claim& claim) override;
    value_document::Result<value_document::ValueDocument> redeem_reserved(value_document::ValueDocumentType type,
                                                                          std::int64_t number,
                                                                          const value_document::Claim& claim,
                                                                          const std::string& redeemed_at) override;
    value_document::Result<void> release(value_document::ValueDocumentType type, std::int64_t number,
                                         const value_document::Claim& claim) override;
    value_document::Result<void> enrol_till(const value_document::TillName& till) override;
    // The operator's move: the designation becomes the named till's, whoever
    // had it, and the till lets go of any other it had.
    value_document::Result<void> move_designation(const value_document::TillName& till);
    value_document::Result<std::vector<value_document::ValueDocument>> list(
        std::optional<value_document::ValueDocumentType> type) override;
    value_document::Result<std::int64_t> outstanding_total_minor(value_document::ValueDocumentType type) override;
    value_document::Result<std::string> signing_key() override;

    // The claim of a till's receipt on a document as the file holds it.
    struct StoredClaim {
        value_document::Claim claim;
        bool redeemed = false;   // the claim's receipt redeemed the document
        std::int64_t held_at = 0;  // seconds since 1970 when the hold began; 0: not known
    };
    struct HeldDocument {
        value_document::ValueDocumentType doc_type;
        std::int64_t number = 0;
        StoredClaim stored;
    };
    // A redemption a till owes for a receipt it was paid with, which the
    // register refused: the sale stands, so the shop must settle it.
    struct Conflict {
        value_document::ValueDocumentType doc_type;
        std::int64_t number = 0;
        value_document::Claim claim;
        std::int64_t noted_at = 0;  // seconds since 1970
        std::string message;        // the refusal
    };

    // Every claim, held or redeemed, by kind and number.
    value_document::Result<std::vector<HeldDocument>> claims();
    value_document::Result<std::vector<Conflict>> conflicts();
    // The operator lets a hold go whose till will not: gives the claim let
    // go, none when nothing held the document.
    value_document::Result<std::optional<value_document::Claim>> release_hold(
        value_document::ValueDocumentType type, std::int64_t number);

    // Bringing a file restored from an older copy up to a till's journal.
    // Each gives whether it changed anything. A document issued with its
    // number, unless that number is taken.
    value_document::Result<bool> restore_issued(const value_document::ValueDocument& document);
    // An outstanding document redeemed by the claim's receipt.
    value_document::Result<bool> restore_redeemed(value_document::ValueDocumentType type, std::int64_t number,
                                                  const std::string& redeemed_at, const value_document::Claim& claim);
    // The kind's next number raised to at least `next_number`: gives the
    // number it was before, none when it was not below.
    value_document::Result<std::optional<std::int64_t>> raise_series(value_document::ValueDocumentType type,
                                                                     std::int64_t next_number);

  private:
    explicit SqliteValueDocumentStore(sqlite::Database db) : db_(std::move(db)) {}

    sqlite::Database db_;
};

}  // namespace tovarn::value_document_sqlite
