// Drives the journal from the outside, so that strace sees its system calls
// in a process of its own.
//
//   journal_driver append <journal_dir> <event>...   event: "line" or "z:<sequence number>"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/journal.hpp"
#include "tests/support/journal_events.hpp"

namespace {

using tovarn::journal::Journal;
using tovarn::journal::JournalOutcome;

int usage() {
    std::fputs("usage: journal_driver append <journal_dir> <line|z:N>...\n", stderr);
    return 2;
}

// The journal of the period the folder holds open, as the till's start-up
// finds it with a new counter store.
Journal open_journal(const std::filesystem::path& dir) {
    auto journal = Journal::new_(dir, tovarn::journal::open_period(dir, 1).number);
    if (!journal) {
        std::fprintf(stderr, "journal_driver: %s\n", journal.error().message.c_str());
        std::exit(1);
    }
    return std::move(*journal);
}

int append(const std::filesystem::path& dir, int count, char** events) {
    Journal journal = open_journal(dir);
    for (int i = 0; i < count; ++i) {
        const std::string_view spec = events[i];
        const auto event = spec.starts_with("z:") ? testing_support::z_report_event(std::atoll(events[i] + 2))
                                                  : testing_support::line_added_event();
        auto r = journal.record(event);
        if (!r || r->outcome != JournalOutcome::Written) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string_view mode = argv[1];
    if (mode == "append") return append(argv[2], argc - 3, argv + 3);
    return usage();
}
