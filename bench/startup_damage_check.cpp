// Start-up's reading of the open period's file on a busy day of 100,000
// receipts: the open period found, the journal made on its file, Till::new_
// replaying it, and the check that refuses a journal that lost lines or
// files. Three ways in the same run, in turns: as start-up does it (the lines
// lost are found in the recovery's one read, and the folder is listed for
// missing files), without the check, and with the check as a pass of its own
// that parses every line (as the export checks a file). The counter "ratio"
// is start-up's time over the time without the check (target: at most 1.15);
// "ratio_own_pass" the same for the check as a pass of its own.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>

#include <benchmark/benchmark.h>

#include "bench/journal_year.hpp"
#include "bench/seconds_since.hpp"
#include "src/counter_store.hpp"
#include "src/journal.hpp"
#include "src/journal_damage.hpp"
#include "src/till.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace tovarn;

enum class DamageCheck { InTheRecovery, None, OwnPass };

// Start-up on the data folder's open period, the damage check made as
// `check` says; true when the till restored the day's receipts.
bool start_on_open_period(const std::filesystem::path& data_dir, DamageCheck check) {
    const std::filesystem::path journal_dir = data_dir / "journal";
    auto store = counter_store::CounterStore::open(data_dir / "counters.db");
    if (!store) std::abort();
    static const std::map<std::int32_t, product_group::ProductGroup> groups = {
        {1, *product_group::ProductGroup::with_options(1, "Kaffe", 0, false, 0.12)},
        {2, *product_group::ProductGroup::with_options(2, "Bröd", 0, false, 0.12)},
        {3, *product_group::ProductGroup::with_options(3, "Tjänster", 0, true, 0.25)},
    };
    static const auto config = *till_config::TillConfig::new_("Kaffe AB", "556000-0000", "Kassa 1");

    auto period = journal::open_period(journal_dir, 1);
    if (!period.file) period.file = journal::read_period_lines(journal_dir, period.number);
    if (check == DamageCheck::OwnPass &&
        !journal_damage::lost_lines(period.file->bytes.view(), period.file->lines).empty())
        std::abort();
    journal::JournalOptions options;
    options.period_file = std::move(period.file);
    auto journal = journal::Journal::new_(journal_dir, period.number, std::move(options));
    if (!journal) std::abort();
    auto till = till::Till::new_(groups, std::move(*journal), std::move(*store), config, {}, std::nullopt);
    if (check == DamageCheck::InTheRecovery) {
        const auto damage = journal_damage::find(journal_dir, till.journal.period_number(),
                                                 std::move(till.journal_lost_lines));
        if (journal_damage::refusal(damage)) std::abort();
    }
    return till.receipts_count > 0;
}

void startup_damage_check(benchmark::State& state) {
    testing_support::TempDir dir;
    bench_support::write_journal_year(dir.path() / "journal", 1, static_cast<int>(state.range(0)));
    std::array<DamageCheck, 3> order = {DamageCheck::InTheRecovery, DamageCheck::None, DamageCheck::OwnPass};
    std::map<DamageCheck, double> seconds;
    for (auto _ : state) {
        for (const DamageCheck check : order) {
            const auto start = std::chrono::steady_clock::now();
            if (!start_on_open_period(dir.path(), check)) state.SkipWithError("nothing restored");
            seconds[check] += bench_support::seconds_since(start);
        }
        // Each way goes first in its turn: the file's pages stay as warm for all three.
        std::rotate(order.begin(), order.begin() + 1, order.end());
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["ratio"] =
        seconds[DamageCheck::InTheRecovery] / seconds[DamageCheck::None];  // target: at most 1.15
    state.counters["ratio_own_pass"] = seconds[DamageCheck::OwnPass] / seconds[DamageCheck::None];
    state.counters["startup_s"] = seconds[DamageCheck::InTheRecovery] / runs;
    state.counters["without_check_s"] = seconds[DamageCheck::None] / runs;
}

BENCHMARK(startup_damage_check)->ArgName("receipts")->Arg(100000)->Unit(benchmark::kSecond)->Iterations(6);

}  // namespace
