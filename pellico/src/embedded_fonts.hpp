#pragma once

#include <cstdint>
#include <span>

// DejaVu Sans Mono Book and Bold, built into the program so that printing
// never depends on the fonts installed where it runs. The raster renderer draws
// with them and the voucher PDF embeds them whole.
namespace pellico::embedded_fonts {

std::span<const std::uint8_t> dejavu_sans_mono();
std::span<const std::uint8_t> dejavu_sans_mono_bold();

}  // namespace pellico::embedded_fonts
