#pragma once

#include <cstdint>
#include <vector>

// A receipt printer on a serial port.
namespace pellico::serial_printer {

using Bytes = std::vector<std::uint8_t>;

// `feed` line feeds; with `cut`, four more and ESC i.
Bytes feed_and_cut_bytes(std::uint32_t feed, bool cut);

}  // namespace pellico::serial_printer
