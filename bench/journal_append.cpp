// Journal::record of a ~300 B sale line against the floor of what each event
// must cost anyway: open for appending, one write of the same bytes, a full
// synchronisation and a close. Both append 1,000 times to files in one folder
// on the disk under test: VEXO_BENCH_DIR (default: the current folder), which
// must not be a memory file system. bench/journal_append.sh runs both with
// interleaved repetitions and reports the ratio of their medians; the target
// is at most 1.2.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "bench/bench_folder.hpp"
#include "src/journal.hpp"
#include "tests/support/journal_events.hpp"

namespace {

using bench_support::bench_folder;

constexpr int kAppends = 1000;

void journal_append_record(benchmark::State& state) {
    const auto folder = bench_folder("journal_append_record");
    auto journal = tovarn::journal::Journal::new_(folder, 1).value();
    const auto event = testing_support::line_added_event(300);
    for (auto _ : state) {
        auto r = journal.record(event);
        if (!r || r->outcome != tovarn::journal::JournalOutcome::Written)
            state.SkipWithError("the write failed");
    }
    state.SetBytesProcessed(state.iterations() * 300);
}

void journal_append_floor(benchmark::State& state) {
    const auto folder = bench_folder("journal_append_floor");
    const auto file = folder / "floor.ndjson";
    const std::string line = testing_support::line_added_event(300).with_id(1).to_json_line() + "\n";
    for (auto _ : state) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
            ::fsync(fd) != 0 || ::close(fd) != 0)
            state.SkipWithError("the write failed");
    }
    state.SetBytesProcessed(state.iterations() * 300);
}

BENCHMARK(journal_append_record)->Iterations(kAppends)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(journal_append_floor)->Iterations(kAppends)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
