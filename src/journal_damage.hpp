#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/journal.hpp"

// Journal files that cannot be read whole. Sales, X and Z reports and the
// tax agency's export made over a line that held an event and cannot be read,
// or over a line that is gone, would leave that event out without a word: a
// receipt lost, or its lines counted into the next receipt.
namespace tovarn::journal_damage {

// Events whose lines are gone: the ids `first` to `last`, which stood just
// before line `before_line`.
struct MissingEvents {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::size_t before_line = 0;

    bool operator==(const MissingEvents&) const = default;
};

// What a period file lost. Lines are numbered from 1, every line counted,
// blank ones too, as an editor shows them.
struct LostLines {
    std::vector<std::size_t> unreadable;  // lines that held an event and cannot be read
    std::vector<MissingEvents> missing;   // events whose ids the file skips

    bool empty() const { return unreadable.empty() && missing.empty(); }
    bool operator==(const LostLines&) const = default;
};

// Follows a period file's lines in order, as a reader of the file meets
// them, and finds what the file lost. The journal numbers a file's events
// from 1 up, one by one, and a line that a stop cut while it was written held
// none: the next line took its id again, or it is at the file's end, which
// either ends without a line feed (a line the journal wrote whole always ends
// in one), whatever its bytes, or begins as the journal begins a line. Any
// other line that does not read, and any id the file skips, lost an event.
class LostLineFinder {
  public:
    explicit LostLineFinder(std::string_view bytes) : bytes_(bytes) {}

    // A line that reads, with its event id when it has one.
    void readable(const journal::PeriodLine& line, std::optional<std::int64_t> event_id);
    // A line that does not read.
    void unreadable(const journal::PeriodLine& line, std::string_view text);
    // What the file lost, once every line has been met.
    LostLines finish();

  private:
    std::size_t number_of(std::size_t place);

    std::string_view bytes_;
    std::size_t counted_ = 0;       // the line feeds before here are counted
    std::size_t number_ = 1;        // of the line at `counted_`
    std::size_t end_ = 0;           // of the last line met
    std::vector<std::size_t> run_;  // where the unreadable lines since the last readable one begin
    bool run_begins_as_written_ = true;
    std::int64_t last_id_ = 0;  // of the last readable line
    LostLines lost_;
};

// Whether a reader parses the lines of a type; the lines of other types it
// takes as their head says, without parsing them.
using ReadsType = bool (*)(journal::JournalEventType);

// What a period file's bytes lost, given their lines as journal::period_lines
// finds them, for a reader that parses the lines of the types `reads` names
// (every line when none).
LostLines lost_lines(std::string_view bytes, std::span<const journal::PeriodLine> lines,
                     ReadsType reads = nullptr);
LostLines lost_lines(std::string_view bytes, ReadsType reads = nullptr);

// The lost lines in a few words, as the export names them: "rad 3, 5 kan inte
// läsas", "saknar händelse 9 före rad 8", or both joined by "och".
std::string describe(const LostLines& lost);

// The periods below `open_period` whose file is missing, from the lowest
// period file in the folder on; the periods a Z report numbered past its own
// period skipped never had one.
std::vector<std::int64_t> missing_periods(const std::filesystem::path& journal_dir, std::int64_t open_period);

// What start-up found damaged in the journal.
struct Damage {
    std::filesystem::path open_period_file;
    LostLines lost;  // of the open period's file
    std::vector<std::filesystem::path> missing_files;
};

// The damage of the journal of `open_period`, given what its file lost as
// start-up's reading found it; the folder is read for missing files.
Damage find(const std::filesystem::path& journal_dir, std::int64_t open_period, LostLines lost);

// The Swedish message that keeps the till from starting on a damaged
// journal, one line per fault; none when nothing is damaged.
std::optional<std::string> refusal(const Damage& damage);

}  // namespace tovarn::journal_damage
