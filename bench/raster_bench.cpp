#include <benchmark/benchmark.h>

#include <stb_image_write.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include "pellico/src/escpos_raster.hpp"
#include "pellico/src/print_layout.hpp"

// Receipts through the band source into ESC/POS bands, as the print dispatch
// sends them. `print_ratio` is how many times faster than a 2000-rows-a-second
// printer prints the result the raster is made (target: at least 150);
// `peak_rss_mb` shows that a long print-out never needs its whole bitmap
// (target: at most 16 MB for 20,000 rows, the benchmark run alone).
namespace {

using namespace pellico;
using receipt_layout_types::Align;
using receipt_layout_types::ImageRow;
using receipt_layout_types::QrRow;
using receipt_layout_types::ReceiptLayout;
using receipt_layout_types::TextRow;

// A folder with a 300 × 100 logo, removed at exit.
const std::filesystem::path& assets() {
    static const std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexo-bench-XXXXXX").string();
        std::filesystem::path made = ::mkdtemp(pattern.data());
        std::vector<std::uint8_t> dots(300 * 100 * 4);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 300; ++x) {
                std::uint8_t* p = dots.data() + (y * 300 + x) * 4;
                p[0] = p[1] = p[2] = static_cast<std::uint8_t>((x * y) % 256);
                p[3] = 255;
            }
        stbi_write_png((made / "logo.png").c_str(), 300, 100, 4, dots.data(), 300 * 4);
        std::atexit([] { std::filesystem::remove_all(assets()); });
        return made;
    }();
    return dir;
}

// The k-th row of amounts; `receipt` varies the names and figures from one
// receipt to the next.
TextRow amount_row(int k, int receipt = 0) {
    TextRow row;
    row.style = k % 9 == 0 ? "bold_total" : "normal";
    row.columns = {fmt::format("Vara nummer {} åäö", k + receipt * 13),
                   fmt::format("{}:{:02}", k * 7 + receipt, (k + receipt) % 100)};
    row.tabs_percent = {0, 60};
    row.alignments = {Align::Left, Align::Right};
    return row;
}

ReceiptLayout typical_receipt(int receipt = 0) {
    ReceiptLayout layout{"flexible", {}, 1, {"Tack för besöket!", "Välkommen åter"}};
    layout.rows.push_back(ImageRow{"logo", Align::Center, 40});
    layout.rows.push_back(TextRow{"header", {"Kafé Åkerö"}, Align::Center, {}, {}, {}, {}});
    for (int k = 0; k < 38; ++k) layout.rows.push_back(amount_row(k, receipt));
    layout.rows.push_back(
        TextRow{"dbl_size", {fmt::format("TOTALT {}:00", 412 + receipt)}, Align::Right, {}, {}, {}, {}});
    layout.rows.push_back(
        QrRow{fmt::format("https://kvitto.example.se/v/{:06}?k=4711", 123 + receipt), Align::Center, 60});
    return layout;
}

ReceiptLayout long_printout(int rows) {
    ReceiptLayout layout{"flexible", {}, 0, {}};
    for (int k = 0; k < rows; ++k) {
        if (k % 25 == 0) layout.rows.push_back(ImageRow{"logo", Align::Center, 40});
        layout.rows.push_back(amount_row(k));
    }
    return layout;
}

// Every band to ESC/POS; the rows made.
std::uint64_t print(const ReceiptLayout& layout) {
    print_layout::RasterBands bands(layout, 576, assets());
    std::uint64_t rows = 0;
    img_render::Raster band;
    while (bands.next_band(band)) {
        const auto sent = escpos_raster::write_bands(band.bytes, band.width, band.height, [](auto bytes) {
            benchmark::DoNotOptimize(bytes.data());
            return base::Result<void, std::string>();
        });
        benchmark::DoNotOptimize(sent);
        rows += band.height;
    }
    return rows;
}

double peak_rss_mb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void TypicalReceipt(benchmark::State& state) {
    const ReceiptLayout layout = typical_receipt();
    std::uint64_t rows = 0;
    for (auto _ : state) rows += print(layout);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));  // receipts/s
    state.counters["print_ratio"] =
        benchmark::Counter(static_cast<double>(rows) / 2000.0, benchmark::Counter::kIsRate);
    state.counters["dot_rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}
BENCHMARK(TypicalReceipt)->Unit(benchmark::kMillisecond);

// A day's receipts, each with its own items, sums and QR code, as a till
// sends them: what is kept from one print job to the next helps only as far
// as receipts really share it (the logo, the characters at their offsets).
void TypicalReceiptsVaried(benchmark::State& state) {
    std::vector<ReceiptLayout> layouts;
    for (int receipt = 0; receipt < 200; ++receipt) layouts.push_back(typical_receipt(receipt));
    std::uint64_t rows = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        rows += print(layouts[next]);
        next = (next + 1) % layouts.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["print_ratio"] =
        benchmark::Counter(static_cast<double>(rows) / 2000.0, benchmark::Counter::kIsRate);
    state.counters["dot_rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}
BENCHMARK(TypicalReceiptsVaried)->Unit(benchmark::kMillisecond);

void LongPrintout(benchmark::State& state) {
    const ReceiptLayout layout = long_printout(static_cast<int>(state.range(0)));
    // What the layout itself takes, which the caller holds whatever prints it.
    const double layout_rss_mb = peak_rss_mb();
    std::uint64_t rows = 0;
    for (auto _ : state) rows += print(layout);
    state.counters["print_ratio"] =
        benchmark::Counter(static_cast<double>(rows) / 2000.0, benchmark::Counter::kIsRate);
    state.counters["dot_rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
    state.counters["peak_rss_mb"] = peak_rss_mb();
    state.counters["layout_rss_mb"] = layout_rss_mb;
}
// Text rows (a logo every 25th); the peak memory of the longer one is the
// figure to watch, run alone under /usr/bin/time -v by scripts/bench.
BENCHMARK(LongPrintout)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
