#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// One printout of the till, independent of any printer: rows of text columns,
// images and QR codes, then plain footer lines. The till builds it, the journal
// keeps it as JSON and the printer service renders it (receipt_layout_json.hpp).
namespace tovarn::receipt_layout {

// Horizontal placement of printed text, images and codes; in JSON "left",
// "right" and "center". The panel layout's text widgets share it.
enum class Align : std::uint8_t { Left, Right, Center };

// "left", "right" or "center", as the JSON form and the settings write it.
std::string_view align_name(Align align);
// The alignment of one of those three words, compared byte for byte.
std::optional<Align> align_from_name(std::string_view name);

struct TextRow {
    std::string style;  // a free word; the printer service knows a few (header, bold_total, dbl_*)
    std::vector<std::string> columns;
    std::optional<Align> align;        // placement of a row without column stops
    std::vector<double> tabs_percent;  // where each column begins, in per cent of the width
    std::vector<Align> alignments;     // per column; a missing entry is left
    std::vector<std::optional<std::string>> column_styles;  // none: the row's style
    std::optional<std::int64_t> row_id;                     // the sale line an open receipt's row shows

    bool operator==(const TextRow&) const = default;
};

struct ImageRow {
    std::string source;  // an image stored by the printer service, never image bytes
    Align align = Align::Center;
    double width_percent = 0;

    bool operator==(const ImageRow&) const = default;
};

struct QrRow {
    std::string data;
    Align align = Align::Center;
    double width_percent = 0;

    bool operator==(const QrRow&) const = default;
};

using ReceiptRow = std::variant<TextRow, ImageRow, QrRow>;

// The longest printout the printer service prints, in dot rows: about 12 m of
// paper.
inline constexpr std::uint32_t kMaxPrintedDotRows = 100'000;
// What a printer can print of a layout; a reader refuses more as too large.
// No printout has more rows and footer lines than dot rows, and a line of the
// widest paper (576 dots) holds 48 letters of the narrowest font (12 dots), so
// no row has more columns, tabs, alignments or column styles.
inline constexpr std::size_t kMaxRows = kMaxPrintedDotRows;
inline constexpr std::size_t kMaxColumns = 48;

struct ReceiptLayout {
    std::string receipt_width;
    std::vector<ReceiptRow> rows;
    std::int64_t document_number = 0;  // the receipt number on a receipt and its copy, else 0
    std::vector<std::string> footer;

    bool operator==(const ReceiptLayout&) const = default;
};

}  // namespace tovarn::receipt_layout
