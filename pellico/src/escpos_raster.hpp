#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/src/result.hpp"

// A raster on its way to an ESC/POS printer: GS v 0 commands of at most
// img_render::max_band_rows rows each, so no command outgrows the printer's
// 16-bit row field or its input buffer. The network and USB transports share it.
namespace pellico::escpos_raster {

using Write = std::function<base::Result<void, std::string>(std::span<const std::uint8_t>)>;

// Writes the raster of `rows` rows, (width + 7) / 8 bytes each, band after
// band; nothing for zero rows or zero width. A raster shorter than that is
// refused before any byte is written. The first failing write ends it with
// that write's error.
base::Result<void, std::string> write_bands(std::span<const std::uint8_t> raster, std::uint32_t width,
                                            std::uint32_t rows, const Write& write);

}  // namespace pellico::escpos_raster
