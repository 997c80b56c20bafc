#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/result.hpp"

// Builders of the ESC/POS commands that carry data (raster images, QR codes,
// logos kept in the printer's NV memory) and the parser of USB ids. Plain
// functions from values to bytes: the transports and renderers send them.
namespace pellico::escpos_commands {

using Bytes = std::vector<std::uint8_t>;

// A USB vendor or product id in hexadecimal ("04b8", "+1F"): digits only, one
// optional leading '+', at most FFFF.
base::Result<std::uint16_t, base::Error> parse_hex_id(std::string_view text);

// GS v 0 in normal mode for a raster of `rows` rows, (width + 7) / 8 bytes each.
Bytes image_command(std::span<const std::uint8_t> raster, std::uint32_t width_dots, std::uint32_t rows);

// The first 8 bytes of that command, which a transport sends before the
// raster itself rather than copying a band of up to 144 KB behind them.
std::array<std::uint8_t, 8> image_header(std::uint32_t width_dots, std::uint32_t rows);

// GS ( k: model 2, module size clamped to 1..16, level M, store and print.
// Data no version-40 level-M symbol holds is refused: its length field would
// otherwise wrap and the rest of the data reach the printer as commands.
base::Result<Bytes, base::Error> qr_code_command(std::string_view data, std::uint8_t module_size);

// One image for FS q: width and height in dots, data in columns from the left,
// each column top to bottom, 8 dots a byte with the most significant bit on top.
struct NvImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> data;
};

// FS q defining the images, which the printer numbers from 1 in this order.
base::Result<Bytes, base::Error> nv_define_command(const std::vector<NvImage>& images);

}  // namespace pellico::escpos_commands
