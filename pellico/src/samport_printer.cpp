#include "pellico/src/samport_printer.hpp"

#include <algorithm>
#include <string_view>
#include <variant>

#include "samport/src/client.hpp"
#include "samport/src/latin1.hpp"
#include "samport/src/terminal_print.hpp"

namespace pellico::samport_printer {
namespace {

using receipt_layout_types::Align;
using receipt_layout_types::QrRow;
using receipt_layout_types::TextRow;

void put(Bytes& out, std::string_view bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
void put(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

bool is_enlarged(std::string_view style) {
    return style == "dbl_size" || style == "dbl_width" || style == "dbl_height";
}

// A row with any enlarged column is laid out two cells narrower than the
// line, leaving the terminal's enlarged print a margin.
std::size_t row_width(const TextRow& row, std::size_t width) {
    for (std::size_t i = 0; i < std::max<std::size_t>(1, row.columns.size()); ++i) {
        if (is_enlarged(receipt_layout_types::column_style(row, i))) return width >= 2 ? width - 2 : 0;
    }
    return width;
}

}  // namespace

escpos_text::StyleCodes style_codes(std::string_view style) {
    if (style == "header" || style == "bold_total") return {"\x1B\x52", "\x1B\x50"};
    if (is_enlarged(style)) return {"\x1B\x53", "\x1B\x50"};
    return {};
}

std::size_t width_multiplier(std::string_view style) { return is_enlarged(style) ? 2 : 1; }

Bytes encode(std::string_view text) {
    const std::string latin1 = samport::latin1(text);
    Bytes out;
    out.reserve(latin1.size());
    for (const char c : latin1) {
        if (c != '\x1B') out.push_back(static_cast<std::uint8_t>(c));
    }
    return out;
}

Bytes render_receipt_layout(const receipt_layout_types::ReceiptLayout& layout, std::size_t width) {
    Bytes out{0x1B, 0x26, 0x1B, 0x40};
    for (const auto& row : layout.rows) {
        if (const auto* text = std::get_if<TextRow>(&row)) {
            escpos_text::render_text_row(*text, row_width(*text, width), terminal_styler, out);
            out.push_back(0x0A);
        } else if (const auto* qr = std::get_if<QrRow>(&row)) {
            if (qr->align == Align::Center) put(out, "\x1B\x41");
            put(out, "\x1B\x64");
            put(out, encode(qr->data));
            put(out, "\x1B\x65\x1B\x40\n");
        }
        // The terminal prints no pictures: an image row leaves no trace.
    }
    for (const auto& line : layout.footer) {
        put(out, encode(line));
        out.push_back(0x0A);
    }
    put(out, "\n\n\n");
    return out;
}

base::Result<void, std::string> send(const samport::SamportConfig& config, std::span<const std::uint8_t> bytes) {
    auto client = samport::SamportClient::new_(config);
    if (!client) return base::fail(std::move(client).error());
    return client->print(samport::TerminalPrint().raw(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

}  // namespace pellico::samport_printer
