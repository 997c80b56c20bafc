// The lookup of a receipt to copy over a year of journal (365 period files of
// 300 receipts each, on disk, warm in the page cache), for a receipt of the
// oldest and of the newest file, against `grep -F -c` for the receipt's number
// over the same files, the two run in turn in each iteration. The counter
// "ratio" is our time over grep's; the target is at most 1.2.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/journal_year.hpp"
#include "bench/seconds_since.hpp"
#include "src/journal.hpp"
#include "src/receipt_copy.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace tovarn;
using Clock = std::chrono::steady_clock;

constexpr int kPeriods = 365;
using bench_support::kReceiptsPerPeriod;

struct Year {
    testing_support::TempDir dir;
    std::filesystem::path journal_dir = dir.path() / "journal";

    Year() { bench_support::write_journal_year(journal_dir, kPeriods, kReceiptsPerPeriod); }
};

const Year& year() {
    static const Year made;
    return made;
}

using bench_support::seconds_since;

void lookup_against_grep(benchmark::State& state, int receipt) {
    const Year& y = year();
    const auto groups = [](std::uint32_t) { return std::optional<std::pair<double, std::string>>(); };
    const std::string grep = fmt::format("grep -F -c '\"receipt_number\":{},' {}/journal_z*.ndjson > /dev/null",
                                         receipt, y.journal_dir.string());
    // Both read the files once before timing starts: the cache is warm for each.
    if (!receipt_copy::find_original(y.journal_dir, kPeriods, receipt, groups)) {
        state.SkipWithError("receipt not found");
        return;
    }
    if (std::system(grep.c_str()) != 0) std::abort();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const auto found = receipt_copy::find_original(y.journal_dir, kPeriods, receipt, groups);
        ours += seconds_since(start);
        if (!found || !found->layout) state.SkipWithError("receipt not rebuilt");

        start = Clock::now();
        if (std::system(grep.c_str()) != 0) std::abort();
        theirs += seconds_since(start);
    }
    state.counters["ours_ms"] = ours * 1000 / static_cast<double>(state.iterations());
    state.counters["grep_ms"] = theirs * 1000 / static_cast<double>(state.iterations());
    state.counters["ratio"] = ours / theirs;  // target: at most 1.2
}

void receipt_copy_oldest(benchmark::State& state) {
    lookup_against_grep(state, 150);
}

void receipt_copy_newest(benchmark::State& state) {
    lookup_against_grep(state, kPeriods * kReceiptsPerPeriod - 150);
}

BENCHMARK(receipt_copy_oldest)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(receipt_copy_newest)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
