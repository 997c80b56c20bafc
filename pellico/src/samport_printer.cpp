#include "pellico/src/samport_printer.hpp"

namespace pellico::samport_printer {

Bytes render_receipt_layout(const receipt_layout_types::ReceiptLayout& /*layout*/, std::size_t /*width*/) {
    return {};
}

base::Result<void, std::string> send(const samport::SamportConfig& /*config*/,
                                     std::span<const std::uint8_t> /*bytes*/) {
    return base::fail(std::string("utskrift på Worldline-terminalen finns inte i den här versionen"));
}

}  // namespace pellico::samport_printer
