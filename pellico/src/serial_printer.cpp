#include "pellico/src/serial_printer.hpp"

namespace pellico::serial_printer {

Bytes feed_and_cut_bytes(std::uint32_t feed, bool cut) {
    // The knife sits a few lines above the print head: feed past it before cutting.
    Bytes out(std::size_t{feed} + (cut ? 4 : 0), 0x0A);
    if (cut) out.insert(out.end(), {0x1B, 0x69});
    return out;
}

}  // namespace pellico::serial_printer
