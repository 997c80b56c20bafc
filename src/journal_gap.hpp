#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Whether the journal holds every receipt number counters.db has handed
// out. A journal behind the counters (the open period's file deleted, or
// put back from an older copy) would start a period without sales the shop
// has made, and its X and Z reports would leave them out.
namespace tovarn::journal_gap {

struct StartReading {
    std::int64_t next_receipt_number = 1;      // counters.db's, after it caught up with the journal
    std::int64_t highest_journaled = 0;        // the highest receipt number a journal line names, 0 for none
    std::filesystem::path period_file;         // the open period's file
    bool period_file_exists = false;
    bool receipt_open = false;                 // the file ends in a receipt not yet paid
    // The receipts the control unit says it has signed, when it said.
    std::optional<std::int64_t> unit_chain_length = std::nullopt;
};

// The Swedish message that the journal is behind, or none. One number short
// is no gap while a receipt is open in the period's file and nothing says
// the control unit signed that number: the till stopped between giving that
// receipt its number and journaling its payment. A unit whose chain is as
// long as the number may have signed it, and the receipt's lines, sold
// again, would be sold twice.
std::optional<std::string> behind_counters(const StartReading& reading);

}  // namespace tovarn::journal_gap
