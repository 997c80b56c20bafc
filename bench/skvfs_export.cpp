// The journal export of a generated journal on disk (period files of 300
// receipts and a Z report each, warm in the page cache) against reading the
// same files raw, the two run in turn in each iteration. The counter "ratio"
// is our time over the raw read's (target: at most 10); "peak_rss_mb" is the
// process's peak resident memory, which must not grow with the number of
// files. VEXO_BENCH_DIR names the folder on the disk under test (default: the
// current folder). bench/skvfs_export.sh runs one process per size.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/src/unique_fd.hpp"
#include "bench/journal_year.hpp"
#include "bench/seconds_since.hpp"
#include "src/journal.hpp"
#include "src/skvfs_xml_export.hpp"

namespace {

using namespace tovarn;
using Clock = std::chrono::steady_clock;

using bench_support::kReceiptsPerPeriod;

using bench_support::seconds_since;

// Every byte of the period files, read in large pieces; the total read.
std::size_t read_raw(const std::filesystem::path& journal_dir, int periods) {
    static char buffer[1 << 16];
    std::size_t total = 0;
    for (int period = 1; period <= periods; ++period) {
        const base::UniqueFd fd(::open((journal_dir / journal::period_file_name(period)).c_str(), O_RDONLY));
        for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) total += static_cast<std::size_t>(n);
    }
    return total;
}

void skvfs_export(benchmark::State& state) {
    const int periods = static_cast<int>(state.range(0));
    const char* base = std::getenv("VEXO_BENCH_DIR");
    const auto folder = std::filesystem::path(base != nullptr ? base : ".") / "skvfs_export";
    const auto journal_dir = folder / "journal";
    std::filesystem::remove_all(folder);
    bench_support::write_journal_year(journal_dir, periods, kReceiptsPerPeriod, /*z_reports=*/true);
    const skvfs_xml_export::ExportContext context{"Kaffebaren AB", "556677-8899", "Storgatan 1", "Kassa 1",
                                                  "CleanCash Type A", "1.0", "CC1234", "MID-0001"};
    const skvfs_xml_export::ExportTimes times{"2010-01-01T00:00:00", "2026-03-06T12:00:00", "2026-03-06T12:00:00"};
    const auto target = folder / "skvfs_export.xml";

    std::size_t bytes = read_raw(journal_dir, periods);  // warms the cache for both
    double ours = 0, raw = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (!skvfs_xml_export::export_skvfs_xml_to_file(journal_dir, 1, periods, context, times, target))
            state.SkipWithError("the export failed");
        ours += seconds_since(start);

        start = Clock::now();
        bytes = read_raw(journal_dir, periods);
        benchmark::DoNotOptimize(bytes);
        raw += seconds_since(start);
    }
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["ours_ms"] = ours * 1000 / static_cast<double>(state.iterations());
    state.counters["raw_ms"] = raw * 1000 / static_cast<double>(state.iterations());
    state.counters["ratio"] = ours / raw;
    state.counters["journal_mb"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["export_mb"] = static_cast<double>(std::filesystem::file_size(target)) / (1 << 20);
    state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024;
    std::filesystem::remove_all(folder);
}

BENCHMARK(skvfs_export)->Arg(30)->Arg(365)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
