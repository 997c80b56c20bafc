#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/json_bounded.hpp"
#include "bench/seconds_since.hpp"
#include "src/http_util.hpp"

// A request body of 1 MiB of small objects read as the setup program reads
// every body, against nlohmann's own parse() of the same bytes, timed in the
// same loop so that the ratio does not depend on the machine.
namespace {

using Clock = std::chrono::steady_clock;
using bench_support::seconds_since;

// Small objects in a list, as a page posts rows, and one object with as many
// members: both shapes took the body reader time quadratic in their size.
std::string mebibyte_of(bool as_members) {
    std::string text = as_members ? "{" : "[";
    for (int i = 0; text.size() < 1024 * 1024; ++i) {
        if (i > 0) text += ',';
        if (as_members) text += fmt::format("\"rad{}\":", i);
        text += fmt::format(R"({{"id":{},"namn":"vara","pris_minor":{}}})", i, 1250 + i % 100);
    }
    return text + (as_members ? "}" : "]");
}

void json_body(benchmark::State& state, bool as_members) {
    const std::string text = mebibyte_of(as_members);
    const base::json::Bounds bounds = tovarn::http_util::kLargestBodyBounds.json;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto read = base::json::parse_bounded(text, bounds);
        ours += seconds_since(start);
        if (!read) state.SkipWithError(read.error().message.c_str());
        start = Clock::now();
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
        theirs += seconds_since(start);
    }
    state.counters["vs_parse"] = ours / theirs;  // target: at most 3
}

void json_body_list(benchmark::State& state) { json_body(state, false); }
void json_body_members(benchmark::State& state) { json_body(state, true); }

}  // namespace

BENCHMARK(json_body_list)->Unit(benchmark::kMillisecond);
BENCHMARK(json_body_members)->Unit(benchmark::kMillisecond);
