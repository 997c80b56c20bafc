// find_by_barcode of 10,000 random barcodes in a register of 1,000,000
// products, against the sqlite3 command-line tool running the same three
// statements per lookup as one script, in the same run. The counter "ratio"
// is our time over the tool's; the target is at most 1.5.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/seconds_since.hpp"
#include "src/product_lookup_sqlite.hpp"
#include "src/sqlite.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using tovarn::product_lookup_sqlite::SqliteProductLookup;

constexpr int kProducts = 1'000'000;
constexpr int kLookups = 10'000;

std::string sku_of(int i) { return fmt::format("SKU{:07}", i); }
std::string barcode_of(int i) { return fmt::format("73{:011}", i * 7919LL % 100'000'000'000LL); }

struct Register {
    testing_support::TempDir dir;
    std::filesystem::path path = dir.path() / "products.db";
    std::vector<int> picks;  // the products looked up, by index

    Register() {
        if (!SqliteProductLookup::open(path)) std::abort();
        auto db = tovarn::sqlite::Database::open(path).value();
        if (!db.exec("BEGIN")) std::abort();
        auto product = db.prepare(
                             "INSERT INTO products (sku, product_group_number, name, sale_price_minor, "
                             "purchase_price_minor, margin_percent, vat_rate, discountable) "
                             "VALUES (?1, 1, ?2, 2990, 2300, 30.0, 0.12, 1)")
                           .value();
        auto barcode = db.prepare("INSERT INTO product_barcodes (barcode, sku) VALUES (?1, ?2)").value();
        for (int i = 0; i < kProducts; ++i) {
            const std::string sku = sku_of(i);
            (void)product.bind(1, std::string_view(sku));
            (void)product.bind(2, std::string_view("Vara " + sku));
            (void)barcode.bind(1, std::string_view(barcode_of(i)));
            (void)barcode.bind(2, std::string_view(sku));
            if (!product.run() || !barcode.run()) std::abort();
        }
        if (!db.exec("COMMIT")) std::abort();
        std::mt19937 random(20240601);
        std::uniform_int_distribution<int> any(0, kProducts - 1);
        for (int i = 0; i < kLookups; ++i) picks.push_back(any(random));
    }
};

const Register& the_register() {
    static const Register r;
    return r;
}

using bench_support::seconds_since;

void product_lookup(benchmark::State& state) {
    const Register& r = the_register();
    const auto script = r.dir.path() / "lookups.sql";
    {
        std::ofstream out(script);
        for (int i : r.picks) {
            out << "SELECT sku FROM product_barcodes WHERE barcode = '" << barcode_of(i) << "';\n"
                << "SELECT sku, product_group_number, name, sale_price_minor, purchase_price_minor, "
                   "margin_percent, vat_rate, discountable FROM products WHERE sku = '"
                << sku_of(i) << "';\n"
                << "SELECT barcode FROM product_barcodes WHERE sku = '" << sku_of(i) << "' ORDER BY barcode;\n";
        }
    }
    const std::string cli = fmt::format("sqlite3 '{}' < '{}' > /dev/null", r.path.string(), script.string());

    double ours = 0;
    double tool = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto reg = SqliteProductLookup::open(r.path).value();
        for (int i : r.picks) {
            auto found = reg.find_by_barcode(barcode_of(i));
            if (!found || !*found) state.SkipWithError("a barcode was not found");
            benchmark::DoNotOptimize(found);
        }
        ours += seconds_since(start);

        const auto cli_start = std::chrono::steady_clock::now();
        if (std::system(cli.c_str()) != 0) state.SkipWithError("sqlite3 failed");
        tool += seconds_since(cli_start);
    }
    state.counters["ours_ms"] = ours * 1000 / static_cast<double>(state.iterations());
    state.counters["sqlite3_ms"] = tool * 1000 / static_cast<double>(state.iterations());
    state.counters["ratio"] = ours / tool;
}

}  // namespace

BENCHMARK(product_lookup)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
