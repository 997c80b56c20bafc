// The release of a product key (one LINE_ADDED: the product looked up in
// products.db, the line journaled with its forced append, then put on the
// receipt) against the floor of what the journal line costs anyway: open for
// appending, one write of the same bytes, a full synchronisation and a close.
// The two alternate within one run, in one folder on the disk under test:
// VEXO_BENCH_DIR (default: the current folder), which must not be a memory
// file system. The counter "ratio" is the median sale over the median floor
// (target: at most 1.2); the label names the file system.
//
// A full cash payment (PAYMENT, CONTROL_UNIT_VERIFICATION and RECEIPT_LAYOUT
// each forced to disk, the receipt number taken in counters.db, a control
// unit that answers at once) against three such appends of the same lines and
// the same take of a number in a counters.db of its own (target: at most 1.3).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "bench/bench_folder.hpp"
#include "bench/seconds_since.hpp"
#include "src/counter_store.hpp"
#include "src/journal.hpp"
#include "src/product_lookup_sqlite.hpp"
#include "src/till.hpp"

namespace {

using namespace tovarn;
using Clock = std::chrono::steady_clock;
using bench_support::bench_folder;
using bench_support::seconds_since;

constexpr std::uint32_t kProductKey = 5000;

// The type of the file system that holds `folder`, from the longest mount
// point above it.
std::string file_system_of(const std::filesystem::path& folder) {
    std::ifstream mounts("/proc/self/mounts");
    std::string device, mount_point, type, rest;
    std::string best_point, best_type = "unknown";
    const std::string path = std::filesystem::canonical(folder).string();
    while (mounts >> device >> mount_point >> type && std::getline(mounts, rest)) {
        const bool above =
            path.compare(0, mount_point.size(), mount_point) == 0 &&
            (mount_point == "/" || path.size() == mount_point.size() || path[mount_point.size()] == '/');
        if (above && mount_point.size() >= best_point.size()) {
            best_point = mount_point;
            best_type = type;
        }
    }
    return best_type;
}

till::Till shop_till(const std::filesystem::path& folder) {
    auto store = counter_store::CounterStore::open(folder / "counters.db");
    auto journal = journal::Journal::new_(folder / "journal", 1);
    auto products = product_lookup_sqlite::SqliteProductLookup::open(folder / "products.db");
    auto config = till_config::TillConfig::new_("Kaffe AB", "556000-0000", "Kassa 1");
    auto group = product_group::ProductGroup::with_options(1, "Livsmedel", 0, false, 0.12);
    if (!store || !journal || !products || !config || !group) std::abort();

    product::Product coffee;
    coffee.sku = "1001";
    coffee.product_group_number = 1;
    coffee.name = "Kaffe bryggt";
    coffee.sale_price_minor = 2500;
    coffee.purchase_price_minor = 1923;
    coffee.vat_rate = 0.12;
    coffee.barcodes = {"7310000000011"};
    if (!products->create(coffee)) std::abort();

    auto till = till::Till::new_({{1, std::move(*group)}}, std::move(*journal), std::move(*store),
                                 std::move(*config), {}, std::nullopt);
    till.product_lookup = std::make_unique<product_lookup_sqlite::SqliteProductLookup>(std::move(*products));
    till.key_bindings.bindings = {{kProductKey, key_bindings::BoundFunction::Product,
                                   key_bindings::Text{"1001"}, false, false, false, false}};
    return till;
}

// Open for appending, one write, a full synchronisation, a close: what any
// journal line costs at the least.
bool forced_append(const std::filesystem::path& file, const std::string& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    const bool synced = written && ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The medians in microseconds and their ratio, labelled with the file
// system; the folder is removed.
void report(benchmark::State& state, const char* measured_name, const std::vector<double>& measured,
            const std::vector<double>& floors, const std::filesystem::path& folder) {
    if (!measured.empty() && !floors.empty()) {
        state.counters[measured_name] = median(measured) * 1e6;
        state.counters["floor_us"] = median(floors) * 1e6;
        state.counters["ratio"] = median(measured) / median(floors);
        state.SetLabel(file_system_of(folder));
    }
    std::filesystem::remove_all(folder);
}

void till_sale(benchmark::State& state) {
    const auto folder = bench_folder("till_sale");
    auto till = shop_till(folder);
    const auto press = till::key_event_word(kProductKey, keyboard::KeyEventType::Make, false);
    const auto release = till::key_event_word(kProductKey, keyboard::KeyEventType::Break, false);

    // The floor writes the bytes of the sale's own journal line.
    if (!till.handle(press) || !till.handle(release)) std::abort();
    std::string line;
    std::getline(std::ifstream(folder / "journal" / journal::period_file_name(1)), line);
    line += '\n';
    const auto floor_file = folder / "floor.ndjson";

    std::vector<double> sales, floors;
    for (auto _ : state) {
        auto start = Clock::now();
        (void)till.handle(press);
        const auto sold = till.handle(release);
        sales.push_back(seconds_since(start));
        if (!sold || !*sold || (*sold)->journal_outcome->outcome != journal::JournalOutcome::Written) {
            state.SkipWithError("the sale was not journaled");
            break;
        }

        start = Clock::now();
        if (!forced_append(floor_file, line)) {
            state.SkipWithError("the floor's write failed");
            break;
        }
        floors.push_back(seconds_since(start));
    }
    report(state, "sale_us", sales, floors, folder);  // target: ratio at most 1.2
}

// The receipt may hold any number of lines; 1,000 is a long day's largest.
BENCHMARK(till_sale)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void till_cash_payment(benchmark::State& state) {
    const auto folder = bench_folder("till_cash_payment");
    auto till = shop_till(folder);
    till.control_unit_verifier = [](const cleancash_client::SaleRequest&)
        -> base::Result<cleancash_client::ControlUnitVerification, std::string> {
        return cleancash_client::ControlUnitVerification{"CC-BENCH-0001", "ABCD1234EFGH"};
    };
    const auto tap = [&](std::uint32_t key) {
        (void)till.handle(till::key_event_word(key, keyboard::KeyEventType::Make, false));
        return till.handle(till::key_event_word(key, keyboard::KeyEventType::Break, false));
    };
    // The payment's three lines, as the first payment writes them.
    const auto journal_file = folder / "journal" / journal::period_file_name(1);
    if (!tap(kProductKey) || !tap(till::code::kCash)) std::abort();
    std::vector<std::string> lines;
    {
        std::ifstream in(journal_file);
        std::string line;
        std::getline(in, line);  // the sale line
        for (int i = 0; i < 3 && std::getline(in, line); ++i) lines.push_back(line + '\n');
    }
    if (lines.size() != 3) std::abort();
    const auto floor_file = folder / "floor.ndjson";
    auto floor_counters = counter_store::CounterStore::open(folder / "floor_counters.db");
    if (!floor_counters) std::abort();

    std::vector<double> payments, floors;
    for (auto _ : state) {
        // The next customer's line, which also closes the waiting receipt without paper.
        if (!tap(kProductKey)) {
            state.SkipWithError("the sale was refused");
            break;
        }
        auto start = Clock::now();
        const auto paid = tap(till::code::kCash);
        payments.push_back(seconds_since(start));
        // Registered with nothing left waiting in the journal: all three lines are on disk.
        if (!paid || !*paid || !(*paid)->cash_payment || till.journal.pending()) {
            state.SkipWithError("the payment was not registered and journaled");
            break;
        }

        start = Clock::now();
        bool floor_ok = true;
        for (const auto& line : lines) floor_ok = floor_ok && forced_append(floor_file, line);
        floor_ok = floor_ok && floor_counters->take_receipt_number().ok();
        floors.push_back(seconds_since(start));
        if (!floor_ok) {
            state.SkipWithError("the floor's writes failed");
            break;
        }
    }
    report(state, "payment_us", payments, floors, folder);  // target: ratio at most 1.3
}

BENCHMARK(till_cash_payment)->Iterations(300)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
