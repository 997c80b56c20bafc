#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/src/result.hpp"
#include "pellico/src/receipt_layout_types.hpp"
#include "samport/src/config.hpp"

// Printing on the built-in printer of a Worldline card terminal: receipt
// layouts as the terminal printer's text, sent through the terminal's API.
//
// Not in this version: the text rendering and the terminal client arrive
// with the terminal printer. Until then nothing is rendered and every send
// fails with "utskrift på Worldline-terminalen finns inte i den här versionen",
// so a shop configured for the terminal learns that its receipts did not print.
namespace pellico::samport_printer {

using Bytes = std::vector<std::uint8_t>;

// The terminal printer's bytes for the layout at `width` characters a line.
Bytes render_receipt_layout(const receipt_layout_types::ReceiptLayout& layout, std::size_t width);

// Prints the bytes on the terminal; blocks for the whole exchange.
base::Result<void, std::string> send(const samport::SamportConfig& config,
                                     std::span<const std::uint8_t> bytes);

}  // namespace pellico::samport_printer
