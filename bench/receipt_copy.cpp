// The lookup of a receipt to copy over a year of journal (365 period files of
// 300 receipts each, on disk, warm in the page cache), for a receipt of the
// oldest and of the newest file, against `grep -F -c` for the receipt's number
// over the same files, the two run in turn in each iteration. The counter
// "ratio" is our time over grep's; the target is at most 1.2.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "src/journal.hpp"
#include "src/receipt_copy.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace tovarn;
using Clock = std::chrono::steady_clock;

constexpr int kPeriods = 365;
constexpr int kReceiptsPerPeriod = 300;
constexpr const char* kTime = R"("timestamp":"2026-03-05T14:07:09")";

// A receipt as the till journals it: three lines, the payment, the control
// unit's answer, the printed layout and the hand-out.
std::string receipt_lines(std::uint64_t& id, int receipt) {
    std::string out;
    for (int k = 0; k < 3; ++k) {
        out += fmt::format(R"({{"event_id":{},"event_type":"LINE_ADDED",{},"amount_minor":{},"is_service":false,)"
                           R"("product_group_name":"Kaffe bryggt","product_group_number":{},"quantity":1,)"
                           R"("sku":"100{}","unit_price_minor":2500,"vat_rate":0.12}})"
                           "\n",
                           ++id, kTime, 2500 + k, 1 + k, k);
    }
    out += fmt::format(R"({{"event_id":{},"event_type":"PAYMENT",{},"amount_minor":7503,"method":"CASH",)"
                       R"("receipt_number":{},"tendered_minor":10000}})"
                       "\n",
                       ++id, kTime, receipt);
    out += fmt::format(R"({{"event_id":{},"event_type":"CONTROL_UNIT_VERIFICATION",{},"control_code":"ABCD1234EFGH",)"
                       R"("control_unit_id":"CC-0001","receipt_number":{},"success":true}})"
                       "\n",
                       ++id, kTime, receipt);
    std::string rows = fmt::format(
        R"({{"type":"text","style":"dbl_size","columns":["KVITTO"],"align":"center"}},)"
        R"({{"type":"text","style":"normal","columns":["Kvitto nr {}"],"align":"center"}},)",
        receipt);
    for (int k = 0; k < 12; ++k) {
        rows += fmt::format(R"({{"type":"text","style":"normal","columns":["Kaffe bryggt {}","25:0{}"],)"
                            R"("tabs_percent":[0.0,85.0],"alignments":["left","right"]}},)",
                            k, k % 10);
    }
    rows.pop_back();
    out += fmt::format(R"({{"event_id":{},"event_type":"RECEIPT_LAYOUT",{},"document_number":{},)"
                       R"("footer":["Välkommen åter!"],"receipt_width":"flexible","rows":[{}]}})"
                       "\n",
                       ++id, kTime, receipt, rows);
    out += fmt::format(R"({{"event_id":{},"event_type":"RECEIPT_DISTRIBUTION",{},"status":"PAPER"}})"
                       "\n",
                       ++id, kTime);
    return out;
}

struct Year {
    testing_support::TempDir dir;
    std::filesystem::path journal_dir = dir.path() / "journal";

    Year() {
        std::filesystem::create_directories(journal_dir);
        int receipt = 0;
        for (int period = 1; period <= kPeriods; ++period) {
            std::uint64_t id = 0;
            std::string text;
            for (int k = 0; k < kReceiptsPerPeriod; ++k) text += receipt_lines(id, ++receipt);
            std::ofstream(journal_dir / journal::period_file_name(period), std::ios::binary) << text;
        }
    }
};

const Year& year() {
    static const Year made;
    return made;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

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
