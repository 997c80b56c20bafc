#include "pellico/src/qr_symbol.hpp"

#include <array>
#include <stdexcept>

#include <qrcodegen.hpp>

namespace pellico::qr_symbol {

namespace {

using qrcodegen::QrCode;
using qrcodegen::QrSegment;

// The segments of the bytes. makeSegments reads a C string; data holding a
// NUL byte can only be a byte segment anyway, so it is made one whole.
std::vector<QrSegment> segments_of(std::string_view data) {
    if (data.find('\0') != std::string_view::npos) {
        return {QrSegment::makeBytes(std::vector<std::uint8_t>(data.begin(), data.end()))};
    }
    const std::string text(data);
    return QrSegment::makeSegments(text.c_str());
}

// Data codewords of a level-M symbol, by version 1 to 40 (ISO/IEC 18004).
constexpr std::array<int, 40> data_codewords_m = {16,   28,   44,   64,   86,   108,  124,  154,  182,  216,
                                                  254,  290,  334,  365,  415,  453,  507,  563,  627,  669,
                                                  714,  782,  860,  914,  1000, 1062, 1128, 1193, 1267, 1373,
                                                  1455, 1541, 1631, 1725, 1812, 1914, 1992, 2102, 2216, 2334};

}  // namespace

std::optional<int> side(std::string_view data) {
    try {
        const auto segments = segments_of(data);
        for (int version = 1; version <= 40; ++version) {
            const int bits = QrSegment::getTotalBits(segments, version);
            if (bits >= 0 && bits <= data_codewords_m[static_cast<std::size_t>(version - 1)] * 8)
                return 17 + 4 * version;
        }
    } catch (const std::length_error&) {  // a segment too long to count
    }
    return std::nullopt;
}

std::optional<QrSymbol> encode(std::string_view data) {
    try {
        const QrCode code = QrCode::encodeSegments(segments_of(data), QrCode::Ecc::MEDIUM, 1, 40, -1, false);
        QrSymbol symbol;
        symbol.size = code.getSize();
        symbol.dark.resize(static_cast<std::size_t>(symbol.size) * symbol.size);
        for (int y = 0; y < symbol.size; ++y)
            for (int x = 0; x < symbol.size; ++x)
                symbol.dark[static_cast<std::size_t>(y) * symbol.size + x] = code.getModule(x, y) ? 1 : 0;
        return symbol;
    } catch (const std::length_error&) {  // data_too_long, or a segment too long to count
        return std::nullopt;
    }
}

}  // namespace pellico::qr_symbol
