#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// QR codes as the printer service draws and sends them: level M, the smallest
// version that holds the data, segment modes and mask chosen by the standard.
namespace pellico::qr_symbol {

struct QrSymbol {
    int size = 0;                    // modules per side
    std::vector<std::uint8_t> dark;  // size × size, row by row, 1 for a dark module
    bool is_dark(int row, int column) const {
        return dark[static_cast<std::size_t>(row) * size + column] != 0;
    }
};

// The symbol of the bytes, or nothing when no version-40 level-M symbol holds them.
std::optional<QrSymbol> encode(std::string_view data);

// The modules per side of encode(data)'s symbol, or nothing as there, found
// from the data's length and modes alone: measuring a printout encodes
// nothing, so that one too long is refused before the work.
std::optional<int> side(std::string_view data);

}  // namespace pellico::qr_symbol
