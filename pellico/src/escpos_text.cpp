#include "pellico/src/escpos_text.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "base/src/utf8.hpp"
#include "pellico/src/escpos_commands.hpp"

namespace pellico::escpos_text {
namespace {

using receipt_layout_types::Align;
using receipt_layout_types::ImageRow;
using receipt_layout_types::QrRow;
using receipt_layout_types::TextRow;

void put(Bytes& out, std::string_view bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
void put(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
void spaces(Bytes& out, std::size_t count) { out.insert(out.end(), count, ' '); }

std::size_t saturating_sub(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

// One column cut to its room, in its style.
struct Cell {
    std::string_view text;
    std::size_t cells = 0;
    StyleCodes codes;
    Align align = Align::Left;
};

// The text cut to `room` cells at `multiplier` cells a character.
Cell cut_cell(std::string_view text, std::size_t room, std::string_view style, const TextStyler& styler) {
    const std::size_t multiplier = std::max<std::size_t>(1, styler.width_multiplier(style));
    Cell cell;
    cell.text = base::utf8::prefix(text, room / multiplier);
    cell.cells = base::utf8::length(cell.text) * multiplier;
    cell.codes = styler.style_codes(style);
    return cell;
}

void put_cell(Bytes& out, const Cell& cell, const TextStyler& styler) {
    put(out, cell.codes.on);
    put(out, styler.encode(cell.text));
    put(out, cell.codes.off);
}

void render_single_text(const TextRow& row, std::size_t width, const TextStyler& styler, Bytes& out) {
    const std::string_view text = row.columns.empty() ? std::string_view() : row.columns[0];
    const Cell cell = cut_cell(text, width, receipt_layout_types::column_style(row, 0), styler);
    const std::size_t free = saturating_sub(width, cell.cells);
    const Align align = row.align.value_or(Align::Left);
    spaces(out, align == Align::Center ? free / 2 : align == Align::Right ? free : 0);
    put_cell(out, cell, styler);
}

void render_columns(const TextRow& row, std::size_t width, const TextStyler& styler, Bytes& out) {
    const std::size_t n = row.columns.size();
    if (n == 0) return;
    // Measured from the last column back, so that the columns to the right
    // keep their text and the first one is cut to what is left.
    std::vector<Cell> cells(n);
    std::size_t remaining = width;
    std::size_t used = n - 1;  // the separators
    for (std::size_t i = n; i-- > 0;) {
        const std::size_t separator = i > 0 ? 1 : 0;
        Cell& cell = cells[i];
        cell = cut_cell(row.columns[i], saturating_sub(remaining, separator),
                        receipt_layout_types::column_style(row, i), styler);
        cell.align = i < row.alignments.size() ? row.alignments[i] : Align::Left;
        remaining = saturating_sub(remaining, cell.cells + separator);
        used += cell.cells;
    }
    const std::size_t slack = saturating_sub(width, used);
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0) spaces(out, 1);
        const std::size_t free = k == 0 ? slack : 0;
        const std::size_t before =
            cells[k].align == Align::Center ? free / 2 : cells[k].align == Align::Right ? free : 0;
        spaces(out, before);
        put_cell(out, cells[k], styler);
        if (k + 1 < n) spaces(out, free - before);
    }
}

// Code page 437 for the letters above ASCII that a Swedish shop's texts use;
// Ø and ø take code page 865's places.
std::uint8_t cp437_byte(char32_t c) {
    if (c >= 0x20 && c < 0x7F) return static_cast<std::uint8_t>(c);
    switch (c) {
        case U'£': return 0x9C;
        case U'°': return 0xF8;
        case U'·': return 0xFA;
        case U'Ä': return 0x8E;
        case U'Å': return 0x8F;
        case U'Æ': return 0x92;
        case U'Ç': return 0x80;
        case U'É': return 0x90;
        case U'Ñ': return 0xA5;
        case U'Ö': return 0x99;
        case U'Ø': return 0x9D;
        case U'Ü': return 0x9A;
        case U'à': return 0x85;
        case U'á': return 0xA0;
        case U'â': return 0x83;
        case U'ä': return 0x84;
        case U'å': return 0x86;
        case U'æ': return 0x91;
        case U'ç': return 0x87;
        case U'è': return 0x8A;
        case U'é': return 0x82;
        case U'ê': return 0x88;
        case U'ë': return 0x89;
        case U'ì': return 0x8D;
        case U'í': return 0xA1;
        case U'î': return 0x8C;
        case U'ï': return 0x8B;
        case U'ñ': return 0xA4;
        case U'ò': return 0x95;
        case U'ó': return 0xA2;
        case U'ô': return 0x93;
        case U'ö': return 0x94;
        case U'ø': return 0x9B;
        case U'ù': return 0x97;
        case U'ú': return 0xA3;
        case U'û': return 0x96;
        case U'ü': return 0x81;
        case U'ÿ': return 0x98;
        default: return '?';
    }
}

}  // namespace

StyleCodes style_codes(std::string_view style) {
    if (style == "header" || style == "bold_total") return {"\x1B\x45\x01", std::string_view("\x1B\x45\x00", 3)};
    if (style == "dbl_size") return {"\x1D\x21\x11", std::string_view("\x1D\x21\x00", 3)};
    if (style == "dbl_width") return {"\x1D\x21\x10", std::string_view("\x1D\x21\x00", 3)};
    if (style == "dbl_height") return {"\x1D\x21\x01", std::string_view("\x1D\x21\x00", 3)};
    return {};
}

std::size_t style_width_multiplier(std::string_view style) {
    return style == "dbl_size" || style == "dbl_width" ? 2 : 1;
}

Bytes to_cp437(std::string_view text) {
    Bytes out;
    out.reserve(text.size());
    for (const char32_t c : base::utf8::code_points(text)) out.push_back(cp437_byte(c));
    return out;
}

void render_text_row(const TextRow& row, std::size_t width, const TextStyler& styler, Bytes& out) {
    if (row.tabs_percent.empty()) {
        render_single_text(row, width, styler, out);
    } else {
        render_columns(row, width, styler, out);
    }
}

base::Result<Bytes, std::string> render_receipt_layout_as_escpos_text_with_nv(
    const receipt_layout_types::ReceiptLayout& layout, std::size_t width, bool use_nv_logo,
    std::uint8_t nv_slot) {
    Bytes out{0x1B, 0x40, 0x1B, 0x74, 0x00};
    const auto centred = [&out](bool centre, auto body) {
        if (centre) put(out, "\x1B\x61\x01");
        body();
        if (centre) put(out, std::string_view("\x1B\x61\x00", 3));
    };
    for (const auto& row : layout.rows) {
        if (const auto* text = std::get_if<TextRow>(&row)) {
            render_text_row(*text, width, escpos_styler, out);
        } else if (const auto* image = std::get_if<ImageRow>(&row)) {
            if (use_nv_logo && image->source == "logo") {
                centred(image->align == Align::Center, [&] {
                    put(out, "\x1C\x70");
                    out.push_back(nv_slot);
                    out.push_back(0x00);
                });
            } else {
                put(out, to_cp437(fmt::format("[BILD: {}]", image->source)));
            }
        } else {
            const auto& qr = std::get<QrRow>(row);
            // The data goes as it is: the command carries its length.
            auto command = escpos_commands::qr_code_command(qr.data, 6);
            if (!command) return base::fail(std::move(command).error().message);
            centred(qr.align == Align::Center, [&] { put(out, *command); });
        }
        out.push_back(0x0A);
    }
    for (const auto& line : layout.footer) {
        put(out, to_cp437(line));
        out.push_back(0x0A);
    }
    put(out, "\n\n\n");
    return out;
}

}  // namespace pellico::escpos_text
