#include "pellico/src/samport_printer.hpp"

#include <string_view>

#include "samport/src/client.hpp"
#include "samport/src/terminal_print.hpp"

namespace pellico::samport_printer {

Bytes render_receipt_layout(const receipt_layout_types::ReceiptLayout& /*layout*/, std::size_t /*width*/) {
    return {};
}

base::Result<void, std::string> send(const samport::SamportConfig& config, std::span<const std::uint8_t> bytes) {
    auto client = samport::SamportClient::new_(config);
    if (!client) return base::fail(std::move(client).error());
    return client->print(samport::TerminalPrint().raw(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

}  // namespace pellico::samport_printer
