// Drives the journal from the outside, for the checks that need a process of
// its own: its system calls under strace, and SIGKILL at any moment.
//
//   journal_driver append <journal_dir> <event>...   event: "line" or "z:<sequence number>"
//   journal_driver crash <journal_dir> <seed>        records until killed
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include <unistd.h>

#include "src/journal.hpp"
#include "tests/support/journal_events.hpp"

namespace {

using tovarn::journal::Journal;
using tovarn::journal::JournalOutcome;

int usage() {
    std::fputs("usage: journal_driver append <journal_dir> <line|z:N>... | crash <journal_dir> <seed>\n",
               stderr);
    return 2;
}

// The journal of the period the folder holds open, as the till's start-up
// finds it with a new counter store.
Journal open_journal(const std::filesystem::path& dir, tovarn::journal::JournalOptions options = {}) {
    auto journal = Journal::new_(dir, tovarn::journal::open_period_number(dir, 1), std::move(options));
    if (!journal) {
        std::fprintf(stderr, "journal_driver: %s\n", journal.error().message.c_str());
        std::exit(1);
    }
    return std::move(*journal);
}

bool write_all(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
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

// Acknowledges every written event on standard output as "<id>\t<line>\n",
// after "ready\n" once the journal is open. Lines of ~300 B and ~20 KB mix, so
// that a kill can land inside a write of many pages.
int crash(const std::filesystem::path& dir, unsigned seed) {
    // The file writer, keeping the last line it wrote: that is what gets acknowledged.
    std::string last_line;
    tovarn::journal::JournalOptions options;
    options.make_writer = [&last_line](const std::filesystem::path& journal_dir, std::int64_t period,
                                       bool sync_parent) -> tovarn::journal::LineWriter {
        return [&last_line, inner = tovarn::journal::make_file_writer(journal_dir, period, sync_parent)](
                   std::string_view line) mutable {
            auto r = inner(line);
            if (r) last_line = line;
            return r;
        };
    };
    Journal journal = open_journal(dir, std::move(options));
    if (!write_all(1, "ready\n")) return 1;
    std::mt19937 random(seed);
    for (;;) {
        const bool big = random() % 4 == 0;
        const auto fill = static_cast<char>('a' + random() % 26);
        auto r = journal.record(testing_support::line_added_event(big ? 20000 : 300, fill));
        if (!r || r->outcome != JournalOutcome::Written) return 1;
        if (!write_all(1, std::to_string(*r->event_id) + "\t" + last_line + "\n")) return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string_view mode = argv[1];
    if (mode == "append") return append(argv[2], argc - 3, argv + 3);
    if (mode == "crash" && argc == 4)
        return crash(argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));
    return usage();
}
