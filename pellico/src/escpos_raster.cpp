#include "pellico/src/escpos_raster.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pellico/src/escpos_commands.hpp"
#include "pellico/src/img_render.hpp"

namespace pellico::escpos_raster {

base::Result<void, std::string> write_bands(std::span<const std::uint8_t> raster, std::uint32_t width,
                                            std::uint32_t rows, const Write& write) {
    const std::size_t row_bytes = img_render::raster_row_bytes(width);
    if (rows == 0 || row_bytes == 0) return {};
    const std::size_t needed = row_bytes * rows;
    // A short raster would leave the printer waiting for image bytes and read
    // whatever comes next (the cut, the next job) as dots.
    if (raster.size() < needed) {
        return base::fail(fmt::format("raster of {} bytes is too short for {} rows of {} bytes",
                                      raster.size(), rows, row_bytes));
    }
    for (std::uint32_t first = 0; first < rows;) {
        const std::uint32_t n = std::min(rows - first, img_render::max_band_rows);
        if (auto r = write(escpos_commands::image_header(width, n)); !r) return r;
        if (auto r = write(raster.subspan(row_bytes * first, row_bytes * n)); !r) return r;
        first += n;
    }
    return {};
}

}  // namespace pellico::escpos_raster
