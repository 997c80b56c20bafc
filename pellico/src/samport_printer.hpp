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
// Not in this version: the text rendering arrives with the terminal printer;
// until then a layout renders as no bytes.
namespace pellico::samport_printer {

using Bytes = std::vector<std::uint8_t>;

// The terminal printer's bytes for the layout at `width` characters a line.
Bytes render_receipt_layout(const receipt_layout_types::ReceiptLayout& layout, std::size_t width);

// Prints the bytes on the terminal with a client of its own; blocks for the
// whole exchange. The error is the terminal client's text.
base::Result<void, std::string> send(const samport::SamportConfig& config,
                                     std::span<const std::uint8_t> bytes);

}  // namespace pellico::samport_printer
