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
                                                                  const value_document::Claim& claim,
                                                                  std::chrono::seconds lifetime) override;
    value_document::Result<value_document::ValueDocument> redeem_reserved(value_document::ValueDocumentType type,
                                                                          std::int64_t number,
                                                                          const value_document::Claim& claim,
                                                                          const std::string& redeemed_at) override;
    value_document::Result<void> release(value_document::ValueDocumentType type, std::int64_t number,
                                         const value_document::Claim& claim) override;
    value_document::Result<std::vector<value_document::ValueDocument>> list(
        std::optional<value_document::ValueDocumentType> type) override;
    value_document::Result<std::int64_t> outstanding_total_minor(value_document::ValueDocumentType type) override;
    value_document::Result<std::string> signing_key() override;

  private:
    explicit SqliteValueDocumentStore(sqlite::Database db) : db_(std::move(db)) {}

    sqlite::Database db_;
};

}  // namespace tovarn::value_document_sqlite
