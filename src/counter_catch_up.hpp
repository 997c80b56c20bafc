#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "src/counter_store.hpp"

// The counters are never behind the journal: a counters.db lost, restored
// from an old copy or not written on a full disk would hand out receipt and
// Z numbers already used and print a grand total below one already printed.
namespace tovarn::counter_catch_up {

// The highest figures the journal folder holds.
struct JournalHighWater {
    // Of any whole Z report line of any period file.
    std::int64_t grand_total_sales_minor = 0;
    std::int64_t grand_total_returns_minor = 0;
    std::int64_t z_report_number = 0;
    // Of the newest period file that names one: numbers only grow.
    std::int64_t receipt_number = 0;
    // The newest period file: the open period, unless its Z report closed it.
    std::int64_t newest_period = 0;
};

// Reads the folder; a missing folder or file reads as nothing. A Z report is
// the last line of its period file, so only each file's end is read.
JournalHighWater read_journal(const std::filesystem::path& journal_dir);

// What the catch-up did, a line each, for standard error.
struct CatchUp {
    std::vector<std::string> raised;
    std::vector<std::string> failed;
};

// The next Z number once the counters caught up with the journal: above the
// highest Z report, and the open period's own number at least.
std::int64_t next_z_report_number(std::int64_t stored, const JournalHighWater& journal);

// Raises every counter below what the journal shows: the next receipt and Z
// numbers above the highest used, the grand totals to the highest printed.
// Never lowers a figure.
CatchUp raise_counters(counter_store::CounterStore& counters, const JournalHighWater& journal);

// Raises the counters to what was read of the journal and writes what it did
// to standard error.
void catch_up(counter_store::CounterStore& counters, const JournalHighWater& journal);

// Reads the journal, raises the counters and writes what it did to
// standard error; gives what it read.
JournalHighWater catch_up(counter_store::CounterStore& counters, const std::filesystem::path& journal_dir);

}  // namespace tovarn::counter_catch_up
