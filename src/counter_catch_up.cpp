#include "src/counter_catch_up.hpp"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/checked_math.hpp"
#include "base/src/file_io.hpp"
#include "src/journal.hpp"
#include "src/journal_fields.hpp"

namespace tovarn::counter_catch_up {
namespace {

using counter_store::CounterStore;
using Figure = CounterStore::Figure;

// Far more than a Z report line with its groups and rates takes.
constexpr std::streamoff kTailBytes = 1 << 20;
constexpr std::string_view kZReportMark = "\"event_type\":\"Z_REPORT\"";
constexpr std::string_view kReceiptNumberKey = "\"receipt_number\":";

// The end of a file: its whole lines within the last kTailBytes.
std::string read_tail(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    const std::streamoff start = std::max<std::streamoff>(0, size - kTailBytes);
    in.seekg(start);
    std::string bytes(static_cast<std::size_t>(size - start), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    // A line cut by the start of the window is not whole.
    if (start > 0) bytes.erase(0, std::min(bytes.size(), bytes.find('\n') + 1));
    return bytes;
}

void raise(std::int64_t& high, std::optional<std::int64_t> value) {
    if (value) high = std::max(high, *value);
}

void read_z_reports(std::string_view bytes, JournalHighWater& high) {
    journal::for_each_line(bytes, [&](std::string_view line) {
        if (line.find(kZReportMark) == std::string_view::npos) return;
        // A torn line does not parse and counts for nothing.
        const auto event = journal::parse_line<nlohmann::json>(line);
        if (!event || journal_fields::text(*event, "event_type") != "Z_REPORT") return;
        raise(high.grand_total_sales_minor, journal_fields::integer(*event, "grand_total_sales_minor"));
        raise(high.grand_total_returns_minor, journal_fields::integer(*event, "grand_total_returns_minor"));
        raise(high.z_report_number, journal_fields::integer(*event, "z_report_sequence_number"));
    });
}

// Every receipt number a whole line names. A torn line was cut while it
// was written, before its number left the counter (the counter moves only
// once the line is in the file), so its number was never used.
void read_receipt_numbers(std::string_view bytes, JournalHighWater& high) {
    journal::for_each_line(bytes, [&](std::string_view line) {
        if (line.find(kReceiptNumberKey) == std::string_view::npos) return;
        const auto event = journal::parse_line<nlohmann::json>(line);
        if (!event) return;
        raise(high.receipt_number, journal_fields::integer(*event, "receipt_number"));
    });
}

}  // namespace

JournalHighWater read_journal(const std::filesystem::path& journal_dir) {
    JournalHighWater high;
    std::vector<std::int64_t> periods;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(journal_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (const auto period = journal::period_of_file_name(it->path().filename().string())) {
            periods.push_back(*period);
        }
    }
    std::sort(periods.begin(), periods.end());
    for (const std::int64_t period : periods) read_z_reports(read_tail(journal_dir / journal::period_file_name(period)), high);
    if (!periods.empty()) high.newest_period = periods.back();
    // Receipt numbers only grow: the newest period with a receipt holds the highest.
    for (auto it = periods.rbegin(); it != periods.rend() && high.receipt_number == 0; ++it) {
        if (const auto bytes = base::read_file_bytes(journal_dir / journal::period_file_name(*it))) {
            read_receipt_numbers(bytes->view(), high);
        }
    }
    return high;
}

std::int64_t next_z_report_number(std::int64_t stored, const JournalHighWater& journal) {
    // The open period's own number too: a file for it means every Z report
    // before it was drawn. A number at the very end of the range stays.
    const auto next = base::checked_add(journal.z_report_number, 1);
    return next ? std::max({stored, *next, journal.newest_period}) : stored;
}

CatchUp raise_counters(CounterStore& counters, const JournalHighWater& journal) {
    CatchUp done;
    // `said` names the figure and where the journal shows it, e.g. "Nästa
    // kvittonummer höjt från {} till {} enligt journalen".
    const auto raise_figure = [&](Figure figure, std::int64_t at_least, auto read, std::string_view said,
                                  std::string_view name) {
        const auto before = (counters.*read)();
        const auto raised = counters.raise_to(figure, at_least);
        if (!raised) {
            done.failed.push_back(fmt::format("VARNING: {} kunde inte höjas till {} enligt journalen: {}", name,
                                              at_least, raised.error().message));
        } else if (*raised) {
            done.raised.push_back(fmt::format(fmt::runtime(said), before ? *before : 0, at_least));
        }
    };
    // The numbers after the highest used. A number at the very end of the
    // range stays where it is, and the store refuses to take it.
    if (const auto next = base::checked_add(journal.receipt_number, 1)) {
        raise_figure(Figure::NextReceiptNumber, *next, &CounterStore::next_receipt_number,
                     "Nästa kvittonummer höjt från {} till {} enligt journalen", "nästa kvittonummer");
    }
    if (const std::int64_t next_z = next_z_report_number(0, journal); next_z > 0) {
        raise_figure(Figure::NextZReportNumber, next_z, &CounterStore::next_z_report_number,
                     "Nästa Z-nummer höjt från {} till {} enligt journalen", "nästa Z-nummer");
    }
    const std::string z = std::to_string(journal.z_report_number);
    raise_figure(Figure::GrandTotalSales, journal.grand_total_sales_minor, &CounterStore::grand_total_sales_minor,
                 "Grand total höjd från {} till {} öre enligt Z-rapport " + z + " i journalen", "grand total");
    raise_figure(Figure::GrandTotalReturns, journal.grand_total_returns_minor,
                 &CounterStore::grand_total_returns_minor,
                 "Grand total retur höjd från {} till {} öre enligt Z-rapport " + z + " i journalen",
                 "grand total retur");
    return done;
}

void catch_up(CounterStore& counters, const JournalHighWater& journal) {
    const CatchUp done = raise_counters(counters, journal);
    for (const auto& line : done.raised) std::cerr << line << '\n';
    for (const auto& line : done.failed) std::cerr << line << '\n';
    std::cerr << std::flush;
}

JournalHighWater catch_up(CounterStore& counters, const std::filesystem::path& journal_dir) {
    JournalHighWater journal = read_journal(journal_dir);
    catch_up(counters, journal);
    return journal;
}

}  // namespace tovarn::counter_catch_up
