#include "pellico/src/starprnt_commands.hpp"

#include <algorithm>

namespace pellico::starprnt_commands {

std::vector<RasterBand> raster_chunks(std::span<const std::uint8_t> raster, std::uint32_t width_dots,
                                      std::uint32_t rows) {
    const std::size_t row_bytes = img_render::raster_row_bytes(width_dots);
    std::vector<RasterBand> bands;
    for (std::uint32_t first = 0; first < rows;) {
        const std::uint32_t n = std::min(rows - first, img_render::max_band_rows);
        const std::size_t begin = row_bytes * first;
        if (begin >= raster.size()) break;
        const std::size_t end = std::min(raster.size(), row_bytes * (static_cast<std::size_t>(first) + n));
        bands.push_back({raster.subspan(begin, end - begin), n});
        first += n;
    }
    return bands;
}

std::array<std::uint8_t, 9> raster_header(std::uint32_t width_dots, std::uint32_t rows) {
    const std::size_t row_bytes = img_render::raster_row_bytes(width_dots);
    return {0x1B,
            0x1D,
            0x53,
            0x01,
            static_cast<std::uint8_t>(row_bytes & 0xFF),
            static_cast<std::uint8_t>((row_bytes >> 8) & 0xFF),
            static_cast<std::uint8_t>(rows & 0xFF),
            static_cast<std::uint8_t>((rows >> 8) & 0xFF),
            0x00};
}

Bytes raster_command(std::span<const std::uint8_t> band, std::uint32_t width_dots, std::uint32_t rows) {
    const auto header = raster_header(width_dots, rows);
    // Sized first and copied into: g++ 12 reports overflows that are not there
    // in vector::insert behind a short start.
    Bytes out(header.size() + band.size());
    std::copy(header.begin(), header.end(), out.begin());
    std::copy(band.begin(), band.end(), out.begin() + static_cast<std::ptrdiff_t>(header.size()));
    return out;
}

}  // namespace pellico::starprnt_commands
