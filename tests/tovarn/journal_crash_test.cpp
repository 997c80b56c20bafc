// A journal process killed with SIGKILL at random moments, again and again on
// one folder: every acknowledged event must survive byte for byte, and ids
// must go on from the last complete line.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "src/journal.hpp"
#include "tests/support/journal_events.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using Json = nlohmann::json;
using testing_support::TempDir;
using tovarn::journal::Journal;
using tovarn::journal::JournalOptions;
using tovarn::journal::JournalOutcome;
using tovarn::journal::LineWriter;

constexpr int kKills = 1000;

// One run of the child: what it acknowledged before it was killed.
struct ChildRun {
    std::map<std::int64_t, std::string> acknowledged;  // id -> line as written
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The child: opens the journal as the till's start-up does, says "ready",
// then records events until it is killed, acknowledging each written one as
// "<id>\t<line>\n". Lines of ~300 B and ~20 KB mix, so that a kill can land
// inside a write of many pages.
[[noreturn]] void record_until_killed(const std::filesystem::path& journal_dir, unsigned seed, int out) {
    std::string last_line;  // what the file writer last wrote: that is what gets acknowledged
    JournalOptions options;
    options.make_writer = [&last_line](const std::filesystem::path& dir, std::int64_t period,
                                       bool sync_parent) {
        return LineWriter([&last_line, inner = tovarn::journal::make_file_writer(dir, period, sync_parent)](
                              std::string_view line) mutable {
            auto r = inner(line);
            if (r) last_line = line;
            return r;
        });
    };
    auto journal =
        Journal::new_(journal_dir, tovarn::journal::open_period(journal_dir, 1).number, std::move(options));
    if (!journal || !write_all(out, "ready\n")) ::_exit(1);
    std::mt19937 random(seed);
    for (;;) {
        const bool big = random() % 8 == 0;
        const auto fill = static_cast<char>('a' + random() % 26);
        auto r = journal->record(testing_support::line_added_event(big ? 20000 : 300, fill));
        if (!r || r->outcome != JournalOutcome::Written) ::_exit(1);
        if (!write_all(out, std::to_string(*r->event_id) + "\t" + last_line + "\n")) ::_exit(1);
    }
}

ChildRun run_and_kill(const std::filesystem::path& journal_dir, unsigned seed, std::mt19937& random) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        record_until_killed(journal_dir, seed, out[1]);
    }
    EXPECT_GT(child, 0);
    ::close(out[1]);

    // Most kills land while events are written, counted from the first one
    // written, since a forked child spends its first tens of milliseconds on
    // copy-on-write faults; some land during start-up or right after it. The
    // window is short because every restart reads the whole file: a longer
    // one grows it so much that a thousand restarts take many minutes.
    const auto moment = random() % 10;  // 0: during start-up, 1: from "ready", else from the first event
    const auto delay = std::chrono::microseconds(random() % 15000);
    std::string output;
    bool armed = false;  // the kill's clock has started
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool killed = false;
    for (;;) {
        if (!killed && (moment == 0 || (armed && std::chrono::steady_clock::now() >= deadline))) {
            ::kill(child, SIGKILL);
            killed = true;
        }
        if (!killed && !armed && std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the child did not get ready and write";
            ::kill(child, SIGKILL);
            killed = true;
        }
        pollfd p{out[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (::poll(&p, 1, killed ? 10000 : static_cast<int>(std::max<std::int64_t>(0, left.count()))) == 0) {
            if (killed) {
                ADD_FAILURE() << "the killed child's output did not end";
                break;
            }
            continue;
        }
        char buffer[65536];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
        if (n == 0 || (n < 0 && killed)) break;
        if (const auto ready = output.find("ready\n");
            !armed && ready != std::string::npos &&
            (moment == 1 || output.find('\n', ready + 6) != std::string::npos)) {
            armed = true;
            deadline = std::chrono::steady_clock::now() + delay;
        }
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended by itself: " << status;

    ChildRun run;
    std::string_view rest(output);
    if (rest.starts_with("ready\n")) rest.remove_prefix(6);
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
        const std::string_view ack = rest.substr(0, end);
        const std::size_t tab = ack.find('\t');
        run.acknowledged[std::stoll(std::string(ack.substr(0, tab)))] = std::string(ack.substr(tab + 1));
    }
    return run;
}

// What the file held when last checked.
struct Checked {
    std::uint64_t complete_end = 0;  // offset after the last complete line
    std::string fragment;            // the bytes after it
    std::int64_t last_id = 0;
};

// Checks what the file gained since `checked` against what the run acknowledged.
void check_growth(const std::filesystem::path& file, const ChildRun& run, Checked& checked, int kill) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(checked.complete_end));
    const std::string grown{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    std::map<std::int64_t, std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = grown.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = grown.substr(start, end - start);
        const Json value = Json::parse(line, nullptr, false);
        if (value.is_object()) {
            const auto id = value["event_id"].get<std::int64_t>();
            ASSERT_EQ(id, checked.last_id + 1) << "kill " << kill << ": ids do not go on from the last line";
            checked.last_id = id;
            lines[id] = line;
        } else {
            // Only the fragment an earlier kill left, now ended by the line feed
            // the next writer put in front of its own line.
            ASSERT_EQ(start, 0u) << "kill " << kill << ": a broken line inside the file";
            ASSERT_EQ(line, checked.fragment) << "kill " << kill;
            ASSERT_FALSE(line.empty()) << "kill " << kill << ": an empty line";
        }
    }
    for (const auto& [id, line] : run.acknowledged) {
        const auto found = lines.find(id);
        ASSERT_NE(found, lines.end()) << "kill " << kill << ": acknowledged event " << id << " is missing";
        ASSERT_EQ(found->second, line) << "kill " << kill << ": acknowledged event " << id << " differs";
    }
    checked.complete_end += start;
    checked.fragment = grown.substr(start);
}

TEST(journal_crash, sigkill_at_random_moments_loses_no_acknowledged_event) {
    // JOURNAL_CRASH_SEED=<seed> repeats a run.
    const char* fixed = std::getenv("JOURNAL_CRASH_SEED");
    const auto seed =
        fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
    std::cout << "seed " << seed << std::endl;
    RecordProperty("seed", static_cast<int>(seed));
    std::mt19937 random(seed);

    TempDir dir;
    const auto journal_dir = dir.path() / "journal";
    const auto file = journal_dir / "journal_z000001.ndjson";
    Checked checked;
    std::size_t acknowledged = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        const ChildRun run = run_and_kill(journal_dir, static_cast<unsigned>(random()), random);
        acknowledged += run.acknowledged.size();
        check_growth(file, run, checked, kill);
        if (HasFatalFailure()) return;
    }
    std::cout << acknowledged << " events acknowledged, " << checked.last_id << " in the file" << std::endl;
    EXPECT_GT(acknowledged, static_cast<std::size_t>(kKills / 4));

    // The whole file once more: ids 1..N, each once.
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::int64_t expected = 1;
    while (std::getline(in, line)) {
        const Json value = Json::parse(line, nullptr, false);
        if (!value.is_object()) continue;
        ASSERT_EQ(value["event_id"].get<std::int64_t>(), expected);
        ++expected;
    }
    EXPECT_EQ(expected - 1, checked.last_id);
}

}  // namespace
