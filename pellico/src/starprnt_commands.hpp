#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "pellico/src/img_render.hpp"

// Builders of the StarPRNT raster commands. Plain functions: the network
// transport sends what they build.
namespace pellico::starprnt_commands {

using Bytes = std::vector<std::uint8_t>;

// A run of consecutive raster rows sent as one command.
struct RasterBand {
    std::span<const std::uint8_t> bytes;  // a view into the raster given
    std::uint32_t rows = 0;
};

// The raster cut into bands of at most img_render::max_band_rows rows; a raster shorter
// than rows × bytes-per-row ends its last band early and starts none beyond it.
std::vector<RasterBand> raster_chunks(std::span<const std::uint8_t> raster, std::uint32_t width_dots,
                                      std::uint32_t rows);

// ESC GS S: one band of raster graphics.
Bytes raster_command(std::span<const std::uint8_t> band, std::uint32_t width_dots, std::uint32_t rows);

// The first 9 bytes of that command, which the transport sends before the
// band itself rather than copying the band behind them.
std::array<std::uint8_t, 9> raster_header(std::uint32_t width_dots, std::uint32_t rows);

}  // namespace pellico::starprnt_commands
