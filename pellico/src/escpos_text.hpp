#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/result.hpp"
#include "pellico/src/receipt_layout_types.hpp"

// Receipt layouts as text in a character printer's own font: the serial
// receipt printer gets ESC/POS text, whose QR codes and logo the printer draws
// itself. The row renderer serves every character printer through a styler
// (the card terminal's printer has its own, in samport_printer).
namespace pellico::escpos_text {

using Bytes = std::vector<std::uint8_t>;

// The commands sent before and after a text in one style.
struct StyleCodes {
    std::string_view on;
    std::string_view off;
};

// What a character printer makes of style words and text.
struct TextStyler {
    StyleCodes (*style_codes)(std::string_view style);
    std::size_t (*width_multiplier)(std::string_view style);  // cells one character takes: 1 or 2
    Bytes (*encode)(std::string_view text);                   // UTF-8 in, the printer's bytes out
};

// The ESC/POS styler: emphasis for "header" and "bold_total", GS ! for the
// enlarged styles, code page 437 for the text.
StyleCodes style_codes(std::string_view style);
std::size_t style_width_multiplier(std::string_view style);
// One byte a character: printable ASCII as itself, the letters of the table
// in code page 437 (Ø and ø as in 865), everything else, control characters
// included, as '?', so that no layout text reaches the printer as a command.
Bytes to_cp437(std::string_view text);

inline constexpr TextStyler escpos_styler{style_codes, style_width_multiplier, to_cp437};

// Appends one text row, `width` cells wide, without its line end. Texts are
// cut to fit, counted in characters; a row with column stops packs its columns
// against the right end, the first taking what room is left.
void render_text_row(const receipt_layout_types::TextRow& row, std::size_t width, const TextStyler& styler,
                     Bytes& out);

// The whole printout for a line of `width` cells, ending in three line feeds
// and no cut. With `use_nv_logo`, an image row "logo" prints NV image
// `nv_slot`. Fails only on QR data no QR code holds; then nothing is sent.
base::Result<Bytes, std::string> render_receipt_layout_as_escpos_text_with_nv(
    const receipt_layout_types::ReceiptLayout& layout, std::size_t width, bool use_nv_logo,
    std::uint8_t nv_slot);

}  // namespace pellico::escpos_text
