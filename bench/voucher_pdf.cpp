// The Z-day voucher's PDF against its floor: every render copies both embedded
// font files (about 680 KB) into a fresh buffer, so the same copy, timed in
// the same run, is the baseline. The counter "ratio" is the render's time over
// the copy's; the target is at most 2.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/seconds_since.hpp"
#include "pellico/src/embedded_fonts.hpp"
#include "pellico/src/voucher_pdf.hpp"

namespace {

using namespace pellico;

receipt_layout_types::ReceiptLayout voucher() {
    std::ifstream in(std::string(VEXO_SOURCE_DIR) + "/tests/pellico/fixtures/voucher.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto layout = receipt_layout_types::from_json_text(text.str());
    return layout ? *layout : receipt_layout_types::ReceiptLayout{};
}

using bench_support::seconds_since;

std::string copy_fonts() {
    const auto regular = embedded_fonts::dejavu_sans_mono();
    const auto bold = embedded_fonts::dejavu_sans_mono_bold();
    std::string out;
    out.reserve(regular.size() + bold.size());
    out.append(reinterpret_cast<const char*>(regular.data()), regular.size());
    out.append(reinterpret_cast<const char*>(bold.data()), bold.size());
    return out;
}

void voucher_pdf_render(benchmark::State& state) {
    const auto layout = voucher();
    if (layout.rows.empty()) state.SkipWithError("tests/pellico/fixtures/voucher.json did not read");
    double render = 0;
    double copy = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto pdf = voucher_pdf::render_voucher_pdf(layout);
        benchmark::DoNotOptimize(pdf.pdf.data());
        render += seconds_since(start);

        const auto copy_start = std::chrono::steady_clock::now();
        auto fonts = copy_fonts();
        benchmark::DoNotOptimize(fonts.data());
        copy += seconds_since(copy_start);
    }
    state.counters["render_us"] = render * 1e6 / static_cast<double>(state.iterations());
    state.counters["copy_us"] = copy * 1e6 / static_cast<double>(state.iterations());
    state.counters["ratio"] = render / copy;
}

}  // namespace

BENCHMARK(voucher_pdf_render)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();
