#include "pellico/src/voucher_pdf.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "base/src/utf8.hpp"
#include "pellico/src/embedded_fonts.hpp"
#include "samport/src/latin1.hpp"

namespace pellico::voucher_pdf {
namespace {

using receipt_layout_types::Align;
using receipt_layout_types::TextRow;

// Page geometry in points, from the lower left corner. The strip is 80 mm of
// receipt paper, centred on A4; the text keeps 10 points inside the frame.
constexpr float page_width = 595.28f;
constexpr float page_height = 841.89f;
constexpr float frame_left = 184.25418f;
constexpr float frame_width = 226.77165f;
constexpr float frame_top = 801.89f;
constexpr float frame_lowest = 40.0f;
constexpr float text_left = 194.25418f;
constexpr float text_width = 206.77165f;
constexpr float text_right = 401.02582f;
constexpr float first_line_top = 791.89f;
constexpr float lowest_baseline = 50.0f;

struct TextStyle {
    bool bold = false;
    float size = 9;
    float scale = 100;
};

TextStyle style_of(std::string_view word) {
    if (word == "header") return {true, 11, 100};
    if (word == "bold_total") return {true, 9, 100};
    if (word == "dbl_size") return {false, 18, 200};
    if (word == "dbl_width") return {false, 9, 200};
    if (word == "dbl_height") return {false, 18, 100};
    return {};
}

// Every glyph of DejaVu Sans Mono advances 1233 of its 2048 units.
float text_advance(const TextStyle& style, std::string_view text) {
    return style.size * 1233.0f / 2048.0f * style.scale / 100.0f * static_cast<float>(base::utf8::length(text));
}

// A stop that is not a number, or beyond what a float holds, counts as 0, so
// that only finite numbers reach the page.
float tab_stop(double percent) {
    if (!(std::fabs(percent) <= FLT_MAX)) return 0;
    const float stop = static_cast<float>(percent) / 100.0f * text_width;
    return std::isfinite(stop) && stop > 0 ? stop : 0;
}

Run run_of(std::string_view text, float x, float y, const TextStyle& style) {
    return {std::string(text), x, y, style.size, style.scale, style.bold};
}

void place_columns(const TextRow& row, float y, std::vector<Run>& runs) {
    std::vector<float> stops;
    stops.reserve(row.tabs_percent.size());
    for (const double percent : row.tabs_percent) stops.push_back(tab_stop(percent));
    float cursor = text_left;
    for (std::size_t j = 0; j < row.columns.size(); ++j) {
        const TextStyle style = style_of(receipt_layout_types::column_style(row, j));
        const std::string& text = row.columns[j];
        const float w = text_advance(style, text);
        const float left = text_left + (j < stops.size() ? stops[j] : 0);
        const float right = j + 1 < stops.size() ? text_left + stops[j + 1] : text_right;
        const Align align = j < row.alignments.size() ? row.alignments[j] : Align::Left;
        float x = align == Align::Center ? left + (right - left - w) / 2 : align == Align::Right ? right - w : left;
        // No text starts before the end of the text to its left.
        if (std::isnan(x) || x < cursor) x = cursor;
        if (!text.empty()) runs.push_back(run_of(text, x, y, style));
        cursor = x + w;
    }
}

void place_single_text(const TextRow& row, float y, std::vector<Run>& runs) {
    if (row.columns.empty() || row.columns[0].empty()) return;
    const TextStyle style = style_of(receipt_layout_types::column_style(row, 0));
    const float w = text_advance(style, row.columns[0]);
    const Align align = row.align.value_or(Align::Left);
    const float x = align == Align::Right ? text_right - w
                    : align == Align::Center ? (text_width - w) / 2 + text_left
                                             : text_left;
    runs.push_back(run_of(row.columns[0], x, y, style));
}

struct Placement {
    std::vector<Run> runs;
    float last_y = first_line_top;
    bool overflowed = false;
};

// Places the row below the last one; false when it does not fit on the page.
bool place_row(const TextRow& row, Placement& page) {
    float size = 0;
    for (std::size_t i = 0; i < std::max<std::size_t>(1, row.columns.size()); ++i)
        size = std::max(size, style_of(receipt_layout_types::column_style(row, i)).size);
    page.last_y -= 1.35f * size;
    if (page.last_y < lowest_baseline) {
        page.overflowed = true;
        return false;
    }
    if (row.tabs_percent.empty()) {
        place_single_text(row, page.last_y, page.runs);
    } else {
        place_columns(row, page.last_y, page.runs);
    }
    return true;
}

Placement place(const receipt_layout_types::ReceiptLayout& layout) {
    Placement page;
    for (const auto& row : layout.rows) {
        const auto* text = std::get_if<TextRow>(&row);
        if (text && !place_row(*text, page)) return page;
    }
    for (const auto& line : layout.footer) {
        TextRow row;
        row.style = "normal";
        row.columns = {line};
        row.align = Align::Left;
        if (!place_row(row, page)) return page;
    }
    return page;
}

// A number as C's "%.{decimals}f" writes the float widened to double.
void put_number(std::string& out, float value, int decimals = 2) {
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value));
    out.append(text, static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(sizeof text) - 1)));
}

void put_numbers(std::string& out, std::initializer_list<float> values) {
    for (const float value : values) {
        put_number(out, value);
        out += ' ';
    }
}

// A PDF literal string's text: parentheses and backslashes escaped, then one
// byte a character, as the fonts' WinAnsiEncoding reads the Latin-1 letters.
void put_text(std::string& out, std::string_view text) {
    out += '(';
    for (const char c : samport::latin1(text)) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    out += ')';
}

std::string content_stream(const Placement& page) {
    std::string out = "0.5 w\n";
    const float bottom = std::max(page.last_y - 10.0f, frame_lowest);
    put_numbers(out, {frame_left, bottom, frame_width, frame_top - bottom});
    out += "re S\nBT\n";
    const Run* previous = nullptr;
    for (const Run& run : page.runs) {
        if (!previous || previous->bold != run.bold || previous->size != run.size || previous->scale != run.scale) {
            out += run.bold ? "/F2 " : "/F1 ";
            put_number(out, run.size);
            out += " Tf\n";
            put_number(out, run.scale, 0);
            out += " Tz\n";
        }
        out += "1 0 0 1 ";
        put_numbers(out, {run.x, run.y});
        out += "Tm\n";
        put_text(out, run.text);
        out += " Tj\n";
        previous = &run;
    }
    out += "ET\n";
    return out;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The file in one buffer, objects numbered from 1 in the order written.
struct PdfFile {
    std::string bytes;
    std::vector<std::size_t> offsets;
};

void assemble_pdf(PdfFile& file, std::initializer_list<std::string_view> body) {
    file.offsets.push_back(file.bytes.size());
    file.bytes += std::to_string(file.offsets.size());
    file.bytes += " 0 obj\n";
    for (const std::string_view piece : body) file.bytes += piece;
    file.bytes += "\nendobj\n";
}

std::string stream_head(std::size_t length, bool with_length1) {
    const std::string n = std::to_string(length);
    return "<< /Length " + n + (with_length1 ? " /Length1 " + n : std::string()) + " >>\nstream\n";
}

std::string font_object(std::string_view base_font, int descriptor) {
    std::string widths = "[602";
    for (int c = 33; c <= 255; ++c) widths += " 602";
    widths += ']';
    return "<< /Type /Font /Subtype /TrueType /BaseFont /" + std::string(base_font) +
           " /FirstChar 32 /LastChar 255 /Widths " + widths + " /FontDescriptor " + std::to_string(descriptor) +
           " 0 R /Encoding /WinAnsiEncoding >>";
}

}  // namespace

PdfRender render_voucher_pdf(const receipt_layout_types::ReceiptLayout& layout) {
    const Placement page = place(layout);
    const std::string content = content_stream(page);
    const std::string_view regular = as_text(embedded_fonts::dejavu_sans_mono());
    const std::string_view bold = as_text(embedded_fonts::dejavu_sans_mono_bold());

    PdfFile file;
    file.bytes.reserve(regular.size() + bold.size() + content.size() + 8192);
    file.bytes += "%PDF-1.4\n\x25\xE2\xE3\xCF\xD3\n";
    assemble_pdf(file, {"<< /Type /Catalog /Pages 2 0 R >>"});
    assemble_pdf(file, {"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"});
    std::string media_box;
    put_numbers(media_box, {page_width, page_height});
    media_box.pop_back();
    assemble_pdf(file, {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ", media_box,
                        "] /Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> /Contents 4 0 R >>"});
    assemble_pdf(file, {stream_head(content.size(), false), content, "\nendstream"});
    assemble_pdf(file, {font_object("DejaVuSansMono", 7)});
    assemble_pdf(file, {font_object("DejaVuSansMono-Bold", 8)});
    assemble_pdf(file, {"<< /Type /FontDescriptor /FontName /DejaVuSansMono /Flags 33 /FontBBox [-559 -375 718 1028] "
                        "/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 700 /StemV 80 /MissingWidth 602 "
                        "/FontFile2 9 0 R >>"});
    assemble_pdf(file, {"<< /Type /FontDescriptor /FontName /DejaVuSansMono-Bold /Flags 33 /FontBBox [-447 -394 "
                        "732 1041] /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 700 /StemV 140 "
                        "/MissingWidth 602 /FontFile2 10 0 R >>"});
    assemble_pdf(file, {stream_head(regular.size(), true), regular, "\nendstream"});
    assemble_pdf(file, {stream_head(bold.size(), true), bold, "\nendstream"});

    const std::size_t xref = file.bytes.size();
    file.bytes += "xref\n0 " + std::to_string(file.offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : file.offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        file.bytes += entry;
    }
    file.bytes += "trailer\n<< /Size " + std::to_string(file.offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
                  std::to_string(xref) + "\n%%EOF\n";
    return {std::move(file.bytes), page.overflowed};
}

}  // namespace pellico::voucher_pdf
