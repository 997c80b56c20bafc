#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// What a tax auditor reads from one till's journal folder, line by line as
// the till writes it, and checks on the way: every line whole JSON with ids
// 1..n in its period, every receipt paid once for what the control unit
// registered, receipt numbers used once, Z numbers rising by one and grand
// totals that never fall and add up to the Z reports' period totals.
namespace random_days {

// The open period as the journal tells it.
struct PeriodFigures {
    std::int64_t sales_minor = 0;
    std::map<std::string, std::int64_t> by_method;  // journal method name -> öre
    std::uint64_t receipts = 0;
    std::map<std::uint64_t, std::int64_t> open_lines;  // event id -> amount, of the receipt not yet accepted
    bool operator==(const PeriodFigures&) const = default;
};

std::string describe(const PeriodFigures& figures);

class JournalOracle {
  public:
    explicit JournalOracle(std::filesystem::path journal_dir) : journal_dir_(std::move(journal_dir)) {}

    // Reads what was written since the last call. `registered`: the control
    // unit's registered totals by receipt number. The first invariant broken,
    // if any.
    std::optional<std::string> read_new(const std::map<std::int64_t, std::int64_t>& registered);

    // Forgets what was read, to read every file again from its start: a
    // crash has cut the last line at `fragment` (period, byte offset), where
    // a line that is no JSON is then allowed.
    void restart(std::optional<std::pair<std::int64_t, std::uint64_t>> fragment);

    // The figures of the X and Z lines must agree with the journal's own
    // only while the till has applied nothing the journal lacks.
    void set_live_matches_journal(bool matches) { live_matches_journal_ = matches; }

    // Z numbers the till drew from its counters: one may be missing from the
    // journal when its report was dropped (a printout the operator gave up).
    void note_drawn_z_number(std::int64_t number) { drawn_z_numbers_.insert(number); }

    const PeriodFigures& period() const { return period_; }
    std::int64_t period_number() const { return period_number_; }
    // Accepted payments by credit note since the start, by receipt number.
    const std::set<std::int64_t>& credit_receipts() const { return credit_receipts_; }
    // The PAYMENT lines of credit notes read by the last read_new, in order.
    const std::vector<std::int64_t>& new_credit_payments() const { return new_credit_payments_; }
    std::uint64_t lines_read() const { return lines_read_; }

  private:
    std::optional<std::string> line(std::string_view text, std::uint64_t at,
                                    const std::map<std::int64_t, std::int64_t>& registered);

    std::filesystem::path journal_dir_;
    std::int64_t period_number_ = 1;
    std::uint64_t offset_ = 0;
    std::uint64_t next_id_ = 1;
    std::set<std::pair<std::int64_t, std::uint64_t>> allowed_fragments_;  // period, offset
    bool live_matches_journal_ = true;

    PeriodFigures period_;
    struct Held {
        std::int64_t receipt_number = 0;
        std::string method;
        std::int64_t amount_minor = 0;
    };
    std::optional<Held> held_;
    std::set<std::int64_t> accepted_numbers_;
    std::set<std::int64_t> credit_receipts_;
    std::vector<std::int64_t> new_credit_payments_;
    std::optional<std::int64_t> last_z_;
    std::set<std::int64_t> drawn_z_numbers_;
    std::int64_t last_grand_total_ = 0;
    std::int64_t sum_of_z_totals_ = 0;
    std::uint64_t lines_read_ = 0;
};

}  // namespace random_days
