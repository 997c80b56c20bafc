#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/result.hpp"
#include "pellico/src/escpos_text.hpp"
#include "pellico/src/receipt_layout_types.hpp"
#include "samport/src/config.hpp"

// Printing on the built-in printer of a Worldline card terminal: receipt
// layouts as the terminal printer's text, sent through the terminal's API.
namespace pellico::samport_printer {

using Bytes = std::vector<std::uint8_t>;

// The terminal printer's styler: ESC R for the emphasised styles, ESC S for
// the enlarged ones (all three count double width), ESC P to end either;
// text as Latin-1 without any ESC, so no layout text carries a command.
escpos_text::StyleCodes style_codes(std::string_view style);
std::size_t width_multiplier(std::string_view style);
Bytes encode(std::string_view text);

inline constexpr escpos_text::TextStyler terminal_styler{style_codes, width_multiplier, encode};

// The terminal printer's bytes for the layout at `width` characters a line:
// no images, QR codes as data for the terminal to draw.
Bytes render_receipt_layout(const receipt_layout_types::ReceiptLayout& layout, std::size_t width);

// Prints the bytes on the terminal with a client of its own; blocks for the
// whole exchange. The error is the terminal client's text.
base::Result<void, std::string> send(const samport::SamportConfig& config,
                                     std::span<const std::uint8_t> bytes);

}  // namespace pellico::samport_printer
