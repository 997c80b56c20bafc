#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/seconds_since.hpp"
#include "src/receipt_layout_json.hpp"
#include "src/receipt_layout_rows.hpp"

// A 10,000-row layout written and read by the till's JSON form, each against
// nlohmann's own dump() and parse() of the same text, timed in the same loop
// so that the ratio does not depend on the machine.
namespace {

using namespace tovarn::receipt_layout;
using Clock = std::chrono::steady_clock;

ReceiptLayout big_layout() {
    ReceiptLayout layout{"flexible", {}, 4711, {"Tack för besöket!", "Öppet 9-18"}};
    for (int k = 0; k < 10000; ++k) {
        switch (k % 5) {
            case 0:
                layout.rows.push_back(ImageRow{"logo", Align::Center, 40});
                break;
            case 1:
                layout.rows.push_back(
                    text_row_1col("dbl_size", fmt::format("KVITTO nr {}", k), Align::Center));
                break;
            case 2: {
                TextRow total = text_row_2col("bold_total", 0, 85, Align::Left, Align::Right, "SUBTOTAL",
                                              format_amount(k * 137));
                total.column_styles = {std::nullopt, "dbl_width"};
                total.row_id = k;
                layout.rows.push_back(total);
                break;
            }
            case 3:
                layout.rows.push_back(QrRow{fmt::format("https://kvitto.example/{}", k), Align::Left, 45.5});
                break;
            default:
                layout.rows.push_back(text_row_2col("normal", 5, 85, Align::Left, Align::Right,
                                                    "Kaffe bryggt, stor \"å\"", format_amount(k)));
        }
    }
    return layout;
}

using bench_support::seconds_since;

void layout_json_write(benchmark::State& state) {
    const auto layout = big_layout();
    const auto baseline = nlohmann::json::parse(to_json_text(layout));
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(to_json_text(layout));
        ours += seconds_since(start);
        start = Clock::now();
        benchmark::DoNotOptimize(baseline.dump());
        theirs += seconds_since(start);
    }
    state.counters["vs_dump"] = ours / theirs;  // target: at most 1.5
}

void layout_json_read(benchmark::State& state) {
    const auto text = to_json_text(big_layout());
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto layout = from_json_text(text);
        ours += seconds_since(start);
        if (!layout) state.SkipWithError(layout.error().message.c_str());
        start = Clock::now();
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
        theirs += seconds_since(start);
    }
    state.counters["vs_parse"] = ours / theirs;  // target: at most 3
}

BENCHMARK(layout_json_write)->Unit(benchmark::kMillisecond);
BENCHMARK(layout_json_read)->Unit(benchmark::kMillisecond);

}  // namespace
