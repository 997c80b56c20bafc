#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "src/journal.hpp"
#include "src/journal_fields.hpp"

// Whether the journal holds every receipt number counters.db has handed
// out. A journal behind the counters (the open period's file deleted, or
// put back from an older copy) would start a period without sales the shop
// has made, and its X and Z reports would leave them out.
namespace tovarn::journal_gap {

struct StartReading {
    std::int64_t next_receipt_number = 1;      // counters.db's; one behind the journal shows no gap
    std::int64_t highest_journaled = 0;        // the highest receipt number a journal line names, 0 for none
    std::filesystem::path period_file;         // the open period's file
    bool period_file_exists = false;
    bool receipt_open = false;                 // the file ends in a receipt not yet paid
    // The receipts the control unit says it has signed now, when it said.
    std::optional<std::int64_t> unit_count = std::nullopt;
    // The most the unit can have signed by now if it signed nothing this
    // till's journal does not show (UnitCountAccounted), when the
    // journal tells.
    std::optional<std::int64_t> unit_count_accounted = std::nullopt;
};

// The most receipts the control unit can have signed if it signed nothing
// beyond what the period file shows: the count journaled last (with the
// unit's identity at a start, or with a registration, as the count before
// that receipt went out), plus the registrations journaled after it,
// including those that failed in a way that may have reached the unit.
// None while the file journals no count. A unit's count says nothing about
// this till's receipt numbers (a unit may have signed for years before);
// only its rise against this till's own record does. Fed the file's events
// in order, so that start-up's one read of the file serves.
class UnitCountAccounted {
  public:
    // The events that say what the unit was sent or counted.
    static bool counts(journal::JournalEventType type);
    void event(journal::JournalEventType type, const journal_fields::Fields& event);
    std::optional<std::int64_t> most() const { return most_; }

  private:
    std::optional<std::int64_t> most_;
};

// The Swedish message that the journal is behind, or none. One number short
// is no gap while a receipt is open in the period's file and this till's
// own record does not show that the control unit signed that number: the
// till stopped between giving that receipt its number and journaling its
// payment, and a PAYMENT line is written before the unit is asked. A unit
// whose count rose beyond what the journal accounts for may have signed it
// (a payment whose line waited in memory), and the receipt's lines, sold
// again, would be sold twice.
std::optional<std::string> behind_counters(const StartReading& reading);

}  // namespace tovarn::journal_gap
