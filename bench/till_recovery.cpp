// The till's start-up on the open period's file (the journal made on it and
// Till::new_ replaying it) at 1k, 10k and 100k events, against reading the
// same file and splitting it into lines with memchr, in the same run. Two
// days: a plain one, receipts of three lines each with the payment, its
// verification and the stored layout; and one receipt of which half the
// events are corrections of its lines. The counter "ratio" is our time over
// the baseline's (target: at most 3 at every size); "ns_per_event" shows
// whether the time grows in step with the events.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/seconds_since.hpp"
#include "src/counter_store.hpp"
#include "src/journal.hpp"
#include "src/till.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace tovarn;
using Clock = std::chrono::steady_clock;

// A paid receipt's stored layout: about forty rows of text.
std::string layout_line(std::uint64_t id, int receipt) {
    std::string rows;
    for (int row = 0; row < 40; ++row) {
        rows += fmt::format(R"({{"type":"text","style":"normal","columns":["Kaffe bryggt {}","{}:50"],)"
                            R"("tabs_percent":[0.0,85.0],"alignments":["left","right"]}},)",
                            row, receipt);
    }
    rows.pop_back();
    return fmt::format(R"({{"event_id":{},"event_type":"RECEIPT_LAYOUT","timestamp":"2026-03-05T14:07:09",)"
                       R"("receipt_width":"flexible","rows":[{}],"document_number":{}}})",
                       id, rows, receipt);
}

std::string line_added(std::uint64_t id, int group) {
    return fmt::format(R"({{"event_id":{},"event_type":"LINE_ADDED","timestamp":"2026-03-05T14:07:09",)"
                       R"("product_group_number":{},"product_group_name":"Livsmedel","amount_minor":1250,)"
                       R"("vat_rate":0.12,"is_service":false}})"
                       "\n",
                       id, group);
}

std::string plain_day(std::size_t events) {
    std::string day;
    std::uint64_t id = 0;
    for (int receipt = 1; id < events; ++receipt) {
        for (int k = 0; k < 3; ++k) day += line_added(++id, 1 + k);
        day += fmt::format(R"({{"event_id":{},"event_type":"PAYMENT","timestamp":"2026-03-05T14:07:09",)"
                           R"("method":"CASH","amount_minor":3750,"tendered_minor":null,"receipt_number":{}}})"
                           "\n",
                           ++id, receipt);
        day += fmt::format(R"({{"event_id":{},"event_type":"CONTROL_UNIT_VERIFICATION",)"
                           R"("timestamp":"2026-03-05T14:07:09","receipt_number":{},"success":true,)"
                           R"("control_unit_id":"CU1","control_code":"ABC"}})"
                           "\n",
                           ++id, receipt);
        day += layout_line(++id, receipt) + "\n";
    }
    return day;
}

// One open receipt: its lines, then a correction of each from the first
// on, every other one removing its line and the rest changing its amount.
std::string corrected_receipt(std::size_t events) {
    std::string day;
    const std::uint64_t lines = events / 2;
    for (std::uint64_t id = 1; id <= lines; ++id) day += line_added(id, 1);
    for (std::uint64_t k = 0; k < lines; ++k) {
        const std::uint64_t id = lines + 1 + k;
        const std::uint64_t target = 1 + k;
        day += k % 2 == 0
                   ? fmt::format(R"({{"event_id":{},"event_type":"LINE_CORRECTED","timestamp":"2026-03-05T14:07:09",)"
                                 R"("corrects_event_id":{},"removed":true}})"
                                 "\n",
                                 id, target)
                   : fmt::format(R"({{"event_id":{},"event_type":"LINE_CORRECTED","timestamp":"2026-03-05T14:07:09",)"
                                 R"("corrects_event_id":{},"removed":false,"new_amount_minor":990}})"
                                 "\n",
                                 id, target);
    }
    return day;
}

struct PeriodFile {
    testing_support::TempDir dir;
    std::filesystem::path journal_dir = dir.path() / "journal";
    std::filesystem::path file = journal_dir / journal::period_file_name(1);

    explicit PeriodFile(const std::string& content) {
        std::filesystem::create_directories(journal_dir);
        std::ofstream(file, std::ios::binary) << content;
    }
};

using bench_support::seconds_since;

// The baseline's search: each line feed found with memchr.
std::size_t count_lines(std::string_view bytes) {
    std::size_t lines = 0;
    const char* const end = bytes.data() + bytes.size();
    for (const char* at = bytes.data(); const void* feed = std::memchr(at, '\n', end - at);) {
        at = static_cast<const char*>(feed) + 1;
        ++lines;
    }
    return lines;
}

// The baseline: the file read into a buffer of its size, its lines found.
std::size_t read_and_split(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) std::abort();
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t used = 0;
    while (used < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n <= 0) std::abort();
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return count_lines(bytes);
}

void till_recovery(benchmark::State& state) {
    const auto events = static_cast<std::size_t>(state.range(0));
    const bool corrections = state.range(1) != 0;
    const PeriodFile period(corrections ? corrected_receipt(events) : plain_day(events));
    const std::map<std::int32_t, product_group::ProductGroup> groups = {
        {1, *product_group::ProductGroup::with_options(1, "Livsmedel", 0, false, 0.12)},
        {2, *product_group::ProductGroup::with_options(2, "Bröd", 0, false, 0.12)},
        {3, *product_group::ProductGroup::with_options(3, "Tjänster", 0, true, 0.25)},
    };
    const auto config = *till_config::TillConfig::new_("Kaffe AB", "556000-0000", "Kassa 1");
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto store = counter_store::CounterStore::open(period.dir.path() / "counters.db");
        if (!store) std::abort();
        auto start = Clock::now();
        auto journal = journal::Journal::new_(period.journal_dir, 1);
        if (!journal) std::abort();
        const auto till =
            till::Till::new_(groups, std::move(*journal), std::move(*store), config, {}, std::nullopt);
        ours += seconds_since(start);
        if (till.receipts_count == 0 && till.receipt.lines.empty()) state.SkipWithError("nothing recovered");

        start = Clock::now();
        benchmark::DoNotOptimize(read_and_split(period.file));
        theirs += seconds_since(start);
    }
    state.counters["ratio"] = ours / theirs;  // target: at most 3
    state.counters["ns_per_event"] = ours * 1e9 / static_cast<double>(state.iterations() * events);
}

BENCHMARK(till_recovery)
    ->ArgNames({"events", "corrections"})
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

// The one pass start-up makes over the open period's bytes, which finds each
// line and reads its head, against finding the lines alone with memchr, on a
// plain day already in memory: the pass should cost little more than the search.
void period_lines_scan(benchmark::State& state) {
    const std::string day = plain_day(static_cast<std::size_t>(state.range(0)));
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(journal::period_lines(day));
        ours += seconds_since(start);

        start = Clock::now();
        benchmark::DoNotOptimize(count_lines(day));
        theirs += seconds_since(start);
    }
    state.counters["ratio"] = ours / theirs;
}

BENCHMARK(period_lines_scan)->ArgName("events")->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

}  // namespace
