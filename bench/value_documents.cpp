// Value documents under the load of a busy shop: 20 processes that open the
// store for every operation (as the setup program's register does per
// request) doing 80 % find/verify_qr and 20 % issue/redeem, plus one
// long-lived store issuing, for VEXO_BENCH_SECONDS (default 30) on the disk
// of VEXO_BENCH_DIR (default the current folder). The baseline is the same
// processes running BEGIN IMMEDIATE; UPDATE one row; COMMIT on a scratch
// file in the same run. Counters: errors (wanted 0), p99 per operation in
// microseconds, commits/s of both and their ratio (wanted at least 0.5).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include "src/sqlite.hpp"
#include "src/value_document_sqlite.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tovarn::value_document::ValueDocumentType;
using tovarn::value_document_sqlite::SqliteValueDocumentStore;

constexpr int kShortLived = 20;
enum Operation { Find, VerifyQr, Issue, Redeem, kOperations };
constexpr const char* kOperationNames[kOperations] = {"find", "verify_qr", "issue", "redeem"};

double bench_seconds() {
    const char* text = std::getenv("VEXO_BENCH_SECONDS");
    return text != nullptr ? std::atof(text) : 30.0;
}

std::filesystem::path bench_folder() {
    const char* dir = std::getenv("VEXO_BENCH_DIR");
    auto folder = std::filesystem::path(dir != nullptr ? dir : ".") / "value_documents_bench";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// What one process did: per operation, its latencies in microseconds; and
// its errors and commits. Written to a file the parent reads.
struct Tally {
    std::vector<double> latencies[kOperations];
    long errors = 0;
    long commits = 0;

    void write(const std::filesystem::path& file) const {
        std::ofstream out(file);
        out << errors << ' ' << commits << '\n';
        for (int op = 0; op < kOperations; ++op) {
            out << latencies[op].size();
            for (const double us : latencies[op]) out << ' ' << us;
            out << '\n';
        }
    }
    void add(const std::filesystem::path& file) {
        std::ifstream in(file);
        long e = 0, c = 0;
        in >> e >> c;
        errors += e;
        commits += c;
        for (int op = 0; op < kOperations; ++op) {
            std::size_t n = 0;
            in >> n;
            for (std::size_t i = 0; i < n; ++i) {
                double us = 0;
                in >> us;
                latencies[op].push_back(us);
            }
        }
        if (!in) ++errors;  // a process that ended without its tally
    }
};

double p99(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * 99 / 100)];
}

// Runs `work(index, tally)` in kShortLived + 1 processes at once (the last
// one is the long-lived store) and adds up their tallies.
template <typename Work>
Tally in_processes(const std::filesystem::path& folder, const Work& work) {
    std::vector<pid_t> children;
    for (int i = 0; i <= kShortLived; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            Tally tally;
            work(i, tally);
            tally.write(folder / ("tally-" + std::to_string(i)));
            ::_exit(0);
        }
        children.push_back(pid);
    }
    Tally total;
    for (int i = 0; i <= kShortLived; ++i) {
        int status = 0;
        ::waitpid(children[i], &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++total.errors;
        total.add(folder / ("tally-" + std::to_string(i)));
    }
    return total;
}

double micros_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void value_documents_mixed(benchmark::State& state) {
    const auto folder = bench_folder();
    const auto values = folder / "values.db";
    const auto scratch = folder / "scratch.db";
    const auto duration = std::chrono::duration<double>(bench_seconds());
    // Documents to look up and scan, made before the clock starts.
    std::vector<std::string> qr_texts;
    {
        auto store = SqliteValueDocumentStore::open(values).value();
        for (int i = 0; i < 300; ++i) {
            auto d = store.issue(ValueDocumentType::kAll[i % 3], 100 + i, "2026-12-16T10:00:00", i, std::nullopt);
            if (!d) std::abort();
            qr_texts.push_back(store.print_codes(*d).value().first);
        }
        auto db = tovarn::sqlite::Database::open(scratch).value();
        if (!db.exec("PRAGMA journal_mode = WAL; CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER); "
                     "INSERT INTO t VALUES (1, 0)")) {
            std::abort();
        }
    }

    for (auto _ : state) {
        const auto documents = [&](int index, Tally& tally) {
            std::mt19937 random(static_cast<unsigned>(index) * 7919u + 1u);
            std::vector<std::pair<ValueDocumentType, std::int64_t>> mine;  // issued here, redeemable
            std::optional<SqliteValueDocumentStore> store;
            const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(duration);
            while (Clock::now() < end) {
                const bool issuer = index == kShortLived;
                const int roll = static_cast<int>(random() % 100);
                Operation op = issuer ? Issue : roll < 40 ? Find : roll < 80 ? VerifyQr : roll < 90 ? Issue : Redeem;
                if (op == Redeem && mine.empty()) op = Issue;
                const auto start = Clock::now();
                if (!store || !issuer) {
                    auto opened = SqliteValueDocumentStore::open(values);
                    if (!opened) {
                        ++tally.errors;
                        continue;
                    }
                    store.emplace(std::move(opened).value());
                }
                const auto type = ValueDocumentType::kAll[random() % 3];
                bool ok = true;
                switch (op) {
                    case Find: ok = store->find(type, 1 + static_cast<int>(random() % 100)).ok(); break;
                    case VerifyQr: ok = store->verify_qr(qr_texts[random() % qr_texts.size()]).ok(); break;
                    case Issue: {
                        auto d = store->issue(type, 500, "2026-12-16T11:00:00", std::nullopt, std::nullopt);
                        ok = d.ok();
                        if (ok) mine.emplace_back(type, d->number);
                        break;
                    }
                    case Redeem: {
                        const auto [kind, number] = mine.back();
                        mine.pop_back();
                        ok = store->redeem(kind, number, "2026-12-16T12:00:00", std::nullopt).ok();
                        break;
                    }
                    case kOperations: break;
                }
                if (!issuer) store.reset();
                tally.latencies[op].push_back(micros_since(start));
                if (!ok) ++tally.errors;
                if (ok && (op == Issue || op == Redeem)) ++tally.commits;
            }
        };
        const auto baseline = [&](int index, Tally& tally) {
            std::optional<tovarn::sqlite::Database> kept;
            const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(duration);
            while (Clock::now() < end) {
                if (!kept || index != kShortLived) {
                    auto opened = tovarn::sqlite::Database::open(scratch);
                    if (!opened) {
                        ++tally.errors;
                        continue;
                    }
                    kept.emplace(std::move(opened).value());
                }
                if (kept->exec("BEGIN IMMEDIATE; UPDATE t SET n = n + 1 WHERE id = 1; COMMIT")) {
                    ++tally.commits;
                } else {
                    ++tally.errors;
                    (void)kept->exec("ROLLBACK");
                }
                if (index != kShortLived) kept.reset();
            }
        };
        const Tally ours = in_processes(folder, documents);
        const Tally floor = in_processes(folder, baseline);
        const double seconds = duration.count();
        state.counters["errors"] = static_cast<double>(ours.errors);
        state.counters["baseline_errors"] = static_cast<double>(floor.errors);
        state.counters["commits_per_s"] = static_cast<double>(ours.commits) / seconds;
        state.counters["baseline_commits_per_s"] = static_cast<double>(floor.commits) / seconds;
        state.counters["ratio"] = floor.commits > 0 ? static_cast<double>(ours.commits) / floor.commits : 0;
        for (int op = 0; op < kOperations; ++op) {
            state.counters[std::string("p99_us_") + kOperationNames[op]] = p99(ours.latencies[op]);
        }
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(value_documents_mixed)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
