// Till::new_ on a 50 MB period file, most of it the stored receipt layouts of
// paid receipts (about 6 KB a line), against reading the same file and
// parsing each line with nlohmann, in the same run. The counter "ratio" is
// our time over that; the target is at most 1.5.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/counter_store.hpp"
#include "src/journal.hpp"
#include "src/till.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace tovarn;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileBytes = 50u << 20;

std::string layout_line(std::uint64_t id, int receipt) {
    std::string rows;
    while (rows.size() < 6000) {
        rows += fmt::format(R"({{"type":"text","style":"normal","columns":["Kaffe bryggt {}","{}:50"],)"
                            R"("tabs_percent":[0.0,85.0],"alignments":["left","right"]}},)",
                            rows.size(), receipt);
    }
    rows.pop_back();
    return fmt::format(R"({{"event_id":{},"event_type":"RECEIPT_LAYOUT","timestamp":"2026-03-05T14:07:09",)"
                       R"("receipt_width":"flexible","rows":[{}],"document_number":{}}})",
                       id, rows, receipt);
}

struct PeriodFile {
    testing_support::TempDir dir;
    std::filesystem::path journal_dir = dir.path() / "journal";
    std::filesystem::path file = journal_dir / journal::period_file_name(1);

    PeriodFile() {
        std::filesystem::create_directories(journal_dir);
        std::ofstream out(file, std::ios::binary);
        std::uint64_t id = 0;
        std::size_t written = 0;
        for (int receipt = 1; written < kFileBytes; ++receipt) {
            std::string lines;
            for (int k = 0; k < 3; ++k) {
                lines += fmt::format(
                    R"({{"event_id":{},"event_type":"LINE_ADDED","timestamp":"2026-03-05T14:07:09",)"
                    R"("product_group_number":{},"product_group_name":"Livsmedel","amount_minor":1250,)"
                    R"("vat_rate":0.12,"is_service":false}})"
                    "\n",
                    ++id, 1 + k);
            }
            lines += fmt::format(
                R"({{"event_id":{},"event_type":"PAYMENT","timestamp":"2026-03-05T14:07:09",)"
                R"("method":"CASH","amount_minor":3750,"tendered_minor":null,"receipt_number":{}}})"
                "\n",
                ++id, receipt);
            lines += fmt::format(R"({{"event_id":{},"event_type":"CONTROL_UNIT_VERIFICATION",)"
                                 R"("timestamp":"2026-03-05T14:07:09","receipt_number":{},"success":true,)"
                                 R"("control_unit_id":"CU1","control_code":"ABC"}})"
                                 "\n",
                                 ++id, receipt);
            lines += layout_line(++id, receipt) + "\n";
            written += lines.size();
            out << lines;
        }
    }
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void till_recovery(benchmark::State& state) {
    const PeriodFile period;
    const std::map<std::int32_t, product_group::ProductGroup> groups = {
        {1, *product_group::ProductGroup::with_options(1, "Livsmedel", 0, false, 0.12)},
        {2, *product_group::ProductGroup::with_options(2, "Bröd", 0, false, 0.12)},
        {3, *product_group::ProductGroup::with_options(3, "Tjänster", 0, true, 0.25)},
    };
    const auto config = *till_config::TillConfig::new_("Kaffe AB", "556000-0000", "Kassa 1");
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto journal = journal::Journal::new_(period.journal_dir, 1);
        auto store = counter_store::CounterStore::open(period.dir.path() / "counters.db");
        if (!journal || !store) std::abort();
        auto start = Clock::now();
        const auto till =
            till::Till::new_(groups, std::move(*journal), std::move(*store), config, {}, std::nullopt);
        ours += seconds_since(start);
        if (till.receipts_count == 0) state.SkipWithError("nothing recovered");

        start = Clock::now();
        std::ifstream in(period.file, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::size_t begin = 0, parsed = 0;
        while (begin < text.size()) {
            const auto end = text.find('\n', begin);
            parsed += nlohmann::json::parse(text.substr(begin, end - begin), nullptr, false).size();
            begin = end == std::string::npos ? text.size() : end + 1;
        }
        benchmark::DoNotOptimize(parsed);
        theirs += seconds_since(start);
    }
    state.counters["ratio"] = ours / theirs;  // target: at most 1.5
}

BENCHMARK(till_recovery)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
