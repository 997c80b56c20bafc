#include "pellico/src/qr_symbol.hpp"

#include <stdexcept>

#include <qrcodegen.hpp>

namespace pellico::qr_symbol {

std::optional<QrSymbol> encode(std::string_view data) {
    using qrcodegen::QrCode;
    using qrcodegen::QrSegment;
    try {
        // makeSegments reads a C string; data holding a NUL byte can only be a
        // byte segment anyway, so it is made one whole.
        std::vector<QrSegment> segments;
        if (data.find('\0') != std::string_view::npos) {
            segments.push_back(QrSegment::makeBytes(std::vector<std::uint8_t>(data.begin(), data.end())));
        } else {
            const std::string text(data);
            segments = QrSegment::makeSegments(text.c_str());
        }
        const QrCode code = QrCode::encodeSegments(segments, QrCode::Ecc::MEDIUM, 1, 40, -1, false);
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
