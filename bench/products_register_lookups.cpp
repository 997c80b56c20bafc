// The floor of bench/products_register.sh: the barcodes of a list looked up
// in a products.db in this process, the register opened per lookup as the
// setup program opens it per request. Both come from the script through
// VEXO_PRODUCTS_DB and VEXO_BARCODES (one barcode to a line); without them
// the benchmark is skipped.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "src/product_lookup_sqlite.hpp"

namespace {

using tovarn::product_lookup_sqlite::SqliteProductLookup;

void products_register_in_process(benchmark::State& state) {
    const char* db = std::getenv("VEXO_PRODUCTS_DB");
    const char* list = std::getenv("VEXO_BARCODES");
    if (db == nullptr || list == nullptr)
        return state.SkipWithError("VEXO_PRODUCTS_DB and VEXO_BARCODES are not set");
    std::vector<std::string> barcodes;
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);) barcodes.push_back(line);
    for (auto _ : state) {
        for (const std::string& barcode : barcodes) {
            const auto lookup = SqliteProductLookup::open(db);
            if (!lookup) return state.SkipWithError(lookup.error().message.c_str());
            const auto found = lookup->find_by_barcode(barcode);
            if (!found || !*found) return state.SkipWithError(("not found: " + barcode).c_str());
            benchmark::DoNotOptimize(found);
        }
    }
    state.counters["lookups"] = static_cast<double>(barcodes.size());
}

BENCHMARK(products_register_in_process)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
