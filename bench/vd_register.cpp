// The value-document register under the load of a busy shop: 20 threads of
// the register client (HttpValueDocumentStore) against the setup program's
// connection handling, served in this process on 127.0.0.1 (no discovery),
// 80 % verify_qr/find and 20 % issue/redeem, for VEXO_BENCH_SECONDS (default
// 10), while another process issues through its own store on the same
// values.db. Baseline in the same run: the same mix in-process on
// SqliteValueDocumentStore, opened per operation as a register that keeps no
// store between requests would.
// Counters: operations/s and p99 in microseconds of both, errors and
// "database is locked" (wanted 0), and the register's share of the
// baseline's throughput (wanted at least 0.5). Then payments with a credit
// note through the register by the same 20 threads: the mean cost of holding
// the note and redeeming it against redeeming it at once (wanted at most
// 2.5 times), with their errors and "database is locked" (wanted 0).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include "src/bin/sandrel/connection.hpp"
#include "src/bin/sandrel/till_key.hpp"
#include "src/data_paths.hpp"
#include "src/http_accept.hpp"
#include "src/tcp.hpp"
#include "src/value_document_http.hpp"
#include "src/value_document_sqlite.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tovarn::value_document::ValueDocumentStore;
using tovarn::value_document::ValueDocumentType;
using tovarn::value_document_sqlite::SqliteValueDocumentStore;

constexpr int kThreads = 20;

double bench_seconds() {
    const char* text = std::getenv("VEXO_BENCH_SECONDS");
    return text != nullptr ? std::atof(text) : 10.0;
}

struct Outcome {
    double per_second = 0;
    double p99_us = 0;
    double mean_us = 0;
    long errors = 0;
    long locked = 0;
};

using StoreMaker = std::function<std::unique_ptr<ValueDocumentStore>()>;

// What the threads of one run measured: each keeps its own latencies and
// hands them in when it is done.
class Tally {
  public:
    void count(std::vector<double>& mine, Clock::time_point started, const std::string& failure) {
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
        if (failure.empty()) return;
        ++errors_;
        if (failure.find("database is locked") != std::string::npos) ++locked_;
    }
    // A store that could not be had counts as an error, taking no time.
    void count_failed_open() { ++errors_; }
    void hand_in(const std::vector<double>& mine) {
        const std::lock_guard lock(mutex_);
        latencies_.insert(latencies_.end(), mine.begin(), mine.end());
    }
    Outcome outcome(double seconds) {
        std::sort(latencies_.begin(), latencies_.end());
        Outcome outcome;
        outcome.per_second = static_cast<double>(latencies_.size()) / seconds;
        outcome.p99_us = latencies_.empty() ? 0 : latencies_[latencies_.size() * 99 / 100];
        outcome.mean_us = latencies_.empty() ? 0
                                             : std::accumulate(latencies_.begin(), latencies_.end(), 0.0) /
                                                   static_cast<double>(latencies_.size());
        outcome.errors = errors_;
        outcome.locked = locked_;
        return outcome;
    }

  private:
    std::mutex mutex_;
    std::vector<double> latencies_;
    std::atomic<long> errors_{0}, locked_{0};
};

// Each thread's store comes from `make`: once per thread for the client,
// anew for every operation (`reopen`) for the baseline.
Outcome run_mix(const StoreMaker& make, bool reopen, const std::string& qr) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(bench_seconds());
    Tally tally;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(t);
            std::vector<double> mine;
            std::vector<std::int64_t> issued;  // this thread's outstanding documents
            std::unique_ptr<ValueDocumentStore> store;
            while (Clock::now() < deadline) {
                if (!store || reopen) store = make();
                if (!store) {
                    tally.count_failed_open();
                    continue;
                }
                const unsigned pick = random() % 10;
                const auto started = Clock::now();
                std::string failure;
                if (pick < 4) {
                    if (auto r = store->verify_qr(qr); !r) failure = r.error().message;
                } else if (pick < 8) {
                    if (auto r = store->find(ValueDocumentType::GiftCard, 1); !r) failure = r.error().message;
                } else if (pick == 8 || issued.empty()) {
                    auto r = store->issue(ValueDocumentType::Credit, 100, "2026-12-16T10:00:00", {}, {});
                    if (r) issued.push_back(r->number); else failure = r.error().message;
                } else {
                    auto r = store->redeem(ValueDocumentType::Credit, issued.back(), "2026-12-16T11:00:00", {});
                    issued.pop_back();
                    if (!r) failure = r.error().message;
                }
                tally.count(mine, started, failure);
            }
            tally.hand_in(mine);
        });
    }
    for (auto& thread : threads) thread.join();
    return tally.outcome(bench_seconds());
}

// Payments with a credit note through `make`'s stores, kThreads at once for
// half the run each: the note is issued untimed, then timed either redeemed
// at once, as a till that does not hold notes does, or held for the receipt
// and then redeemed, as a till now does. Latency is the whole payment's.
Outcome run_payments(const StoreMaker& make, bool hold_first) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(bench_seconds() / 2);
    Tally tally;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<double> mine;
            const auto store = make();
            const tovarn::value_document::Claim claim{"bench " + std::to_string(t), 0, "bench-till-" + std::to_string(t)};
            for (std::int64_t receipt = 1; store && Clock::now() < deadline; ++receipt) {
                auto note = store->issue(ValueDocumentType::Credit, 10000, "2026-12-16T10:00:00", {}, {});
                if (!note) continue;
                const tovarn::value_document::Claim on{claim.till, receipt, claim.till_id};
                const auto started = Clock::now();
                std::string failure;
                if (hold_first) {
                    auto held = store->reserve(ValueDocumentType::Credit, note->number, on);
                    auto r = held ? store->redeem_reserved(ValueDocumentType::Credit, note->number, on,
                                                           "2026-12-16T11:00:00")
                                  : held;
                    if (!r) failure = r.error().message;
                } else {
                    auto r = store->redeem(ValueDocumentType::Credit, note->number, "2026-12-16T11:00:00", receipt);
                    if (!r) failure = r.error().message;
                }
                tally.count(mine, started, failure);
            }
            tally.hand_in(mine);
        });
    }
    for (auto& thread : threads) thread.join();
    return tally.outcome(bench_seconds() / 2);
}

// Another program issuing through its own store on the same file, until killed.
pid_t start_other_writer(const std::filesystem::path& db) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(VD_WRITER, VD_WRITER, "issue", db.c_str(), "1000000000", "reopen", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

void stop_other_writer(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

void BM_vd_register(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / ("vd_register_bench." + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const auto paths = tovarn::data_paths::DataPaths::from_data_dir(folder);
    const std::string key = sandrel::tillgodoregister::till_key(paths).value();
    std::string qr;
    {
        auto store = SqliteValueDocumentStore::open(paths.values_db_path).value();
        const auto gift = store.issue(ValueDocumentType::GiftCard, 5000, "2026-12-16T09:00:00", {}, {}).value();
        qr = store.print_codes(gift).value().first;
    }
    const auto listener = tovarn::tcp::listen("127.0.0.1:0").value();
    const auto endpoint = "http://127.0.0.1:" + std::to_string(tovarn::tcp::local_port(listener).value());
    std::jthread server([&](std::stop_token stop) {
        tovarn::http_util::accept_loop(
            listener, {.total = 64},
            [&](const tovarn::tcp::Socket& connection, const std::function<void()>& head_read) {
                sandrel::handle_connection(connection, paths, head_read);
            },
            {}, stop);
    });

    for (auto _ : state) {
        const pid_t writer = start_other_writer(paths.values_db_path);
        const Outcome baseline = run_mix(
            [&]() -> std::unique_ptr<ValueDocumentStore> {
                auto store = SqliteValueDocumentStore::open(paths.values_db_path);
                return store ? std::make_unique<SqliteValueDocumentStore>(std::move(*store)) : nullptr;
            },
            true, qr);
        const Outcome served = run_mix(
            [&]() -> std::unique_ptr<ValueDocumentStore> {
                auto store = tovarn::value_document_http::HttpValueDocumentStore::new_(endpoint, key);
                return store ? std::make_unique<tovarn::value_document_http::HttpValueDocumentStore>(std::move(*store))
                             : nullptr;
            },
            false, qr);
        const StoreMaker client = [&]() -> std::unique_ptr<ValueDocumentStore> {
            auto store = tovarn::value_document_http::HttpValueDocumentStore::new_(endpoint, key);
            return store ? std::make_unique<tovarn::value_document_http::HttpValueDocumentStore>(std::move(*store))
                         : nullptr;
        };
        const Outcome redeemed = run_payments(client, false);
        const Outcome held = run_payments(client, true);
        stop_other_writer(writer);
        state.counters["redeem_mean_us"] = redeemed.mean_us;
        state.counters["hold_and_redeem_mean_us"] = held.mean_us;
        // Wanted at most 2.5: holding a note costs about one more request.
        state.counters["hold_and_redeem_per_redeem"] = redeemed.mean_us > 0 ? held.mean_us / redeemed.mean_us : 0;
        state.counters["payment_errors"] = static_cast<double>(redeemed.errors + held.errors);
        state.counters["payment_locked"] = static_cast<double>(redeemed.locked + held.locked);
        state.counters["register_ops_per_s"] = served.per_second;
        state.counters["register_p99_us"] = served.p99_us;
        state.counters["register_errors"] = static_cast<double>(served.errors);
        state.counters["register_locked"] = static_cast<double>(served.locked);
        state.counters["baseline_ops_per_s"] = baseline.per_second;
        state.counters["baseline_p99_us"] = baseline.p99_us;
        state.counters["baseline_errors"] = static_cast<double>(baseline.errors);
        state.counters["share_of_baseline"] = baseline.per_second > 0 ? served.per_second / baseline.per_second : 0;
    }
    server.request_stop();
    server.join();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_vd_register)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
