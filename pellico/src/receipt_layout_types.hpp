#pragma once

#include <cstddef>
#include <string>

#include "src/receipt_layout.hpp"
#include "src/receipt_layout_json.hpp"

// The layouts the printer service renders are the till's own records, read by
// the till's own reader: one model and one set of rules serve both programs.
namespace pellico::receipt_layout_types {

using tovarn::receipt_layout::Align;
using tovarn::receipt_layout::ImageRow;
using tovarn::receipt_layout::LayoutReadError;
using tovarn::receipt_layout::QrRow;
using tovarn::receipt_layout::ReceiptLayout;
using tovarn::receipt_layout::ReceiptRow;
using tovarn::receipt_layout::TextRow;
using tovarn::receipt_layout::kMaxPrintedDotRows;

// A request body, with the position of a problem in its message; the test
// print's document, built as a value, without one.
using tovarn::receipt_layout::from_json_text;
using tovarn::receipt_layout::from_json_value;

// The style word of column `i`: its entry of `column_styles` when that is
// present and not null, else the row's own.
inline const std::string& column_style(const TextRow& row, std::size_t i) {
    if (i < row.column_styles.size() && row.column_styles[i]) return *row.column_styles[i];
    return row.style;
}

}  // namespace pellico::receipt_layout_types
