#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Journal files that cannot be read whole. Sales, X and Z reports and the
// tax agency's export made over a line that held an event and cannot be read
// would leave that event out without a word: a receipt lost, or its lines
// counted into the next receipt.
namespace tovarn::journal_damage {

// The numbers of the lines (from 1, every line counted, blank ones too, as an
// editor shows them) of a period file's bytes that held an event and cannot
// be read. A line that a stop cut while it was written held none and is not
// named: the next line took its id again, or it is the file's end and begins
// as the journal writes a line.
std::vector<std::size_t> unreadable_lines(std::string_view bytes);

// The periods below `open_period` whose file is missing, from the lowest
// period file in the folder on; the periods a Z report numbered past its own
// period skipped never had one.
std::vector<std::int64_t> missing_periods(const std::filesystem::path& journal_dir, std::int64_t open_period);

// What start-up found damaged in the journal.
struct Damage {
    std::filesystem::path open_period_file;
    std::vector<std::size_t> unreadable_lines;  // of the open period's file
    std::vector<std::filesystem::path> missing_files;
};

// The open period's file and the folder read for damage.
Damage find(const std::filesystem::path& journal_dir, std::int64_t open_period,
            std::string_view open_period_bytes);

// The Swedish message that keeps the till from starting on a damaged
// journal, one line per fault; none when nothing is damaged.
std::optional<std::string> refusal(const Damage& damage);

}  // namespace tovarn::journal_damage
