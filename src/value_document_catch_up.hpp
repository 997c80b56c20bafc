#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "src/value_document.hpp"
#include "src/value_document_sqlite.hpp"

// A values.db restored from an older copy would pay again a note the journal
// shows redeemed and hand out again numbers the journal shows issued. At
// start-up the till brings a register it owns up to its journal, as it does
// its counters; a register on another machine is only told about.
namespace tovarn::value_document_catch_up {

// What the journal folder shows this till did with value documents.
struct JournalDocuments {
    struct Redeemed {
        value_document::ValueDocumentType doc_type = value_document::ValueDocumentType::Credit;
        std::int64_t number = 0;
        std::int64_t receipt_number = 0;
        std::string at;
    };
    std::vector<Redeemed> redeemed;
    std::vector<value_document::ValueDocument> issued;  // the remainders, as issued
    // The highest number of each kind the journal names, 0 for none.
    std::array<std::int64_t, value_document::ValueDocumentType::kAll.size()> highest{};
};

// Every period file, in order; a file that cannot be read reads as nothing.
JournalDocuments read_journal(const std::filesystem::path& journal_dir);

// Applies to the till's own values.db what the journal shows and the file
// lacks, raises the series above every number the journal names, and gives
// what it did and what it could not do, a line each. `till` names this
// till's claims.
std::vector<std::string> apply_to_own(value_document_sqlite::SqliteValueDocumentStore& store,
                                      const JournalDocuments& journal, const value_document::Claim& till);

// A register on another machine may hold what other tills did since: it is
// not this till's to change. Gives the differences, a line each; a register
// out of reach gives none.
std::vector<std::string> compare(value_document::ValueDocumentStore& store, const JournalDocuments& journal);

}  // namespace tovarn::value_document_catch_up
