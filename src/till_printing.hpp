#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/printer_http_sink.hpp"
#include "src/receipt_layout.hpp"

// How the till's printouts reach the printer service: the print sink's layout
// printer (print, then feed and cut), the one-shot send of a printout the till
// program takes out after a command, and a layout as journal data.
namespace tovarn::till {

struct SentLayout {
    printer_http_sink::ImagePrintSink sink;      // pending the layout when it was not printed
    printer_http_sink::ImagePrintResult result;  // Ok or RetryNeeded
};

// One attempt through a fresh sink; no feed or cut and nothing logged: the
// caller does both.
SentLayout send_layout_via_http(const receipt_layout::ReceiptLayout& layout, std::string base_url,
                                bool buffer_allowed);

// The print sink's layout printer when a printer service is configured: each
// call is print_then_feed_cut.
printer_http_sink::LayoutPrinter layout_printer_via_http(std::string base_url);

// The log lines of one kind of printout: `{}` is the base URL, and in
// `failed` the outcome's name after it. An empty text logs nothing.
struct PrintoutTexts {
    std::string_view sent;
    std::string_view feed_cut_failed;
    std::string_view failed;
};

// Posts the layout without the buffer; only when it printed, feeds 3 lines
// and cuts. A failed feed or cut is logged and the printout still counts as
// printed. Gives the logged failure line when it did not print.
std::optional<std::string> print_then_feed_cut(const std::string& base_url,
                                               const receipt_layout::ReceiptLayout& layout,
                                               const PrintoutTexts& texts);

// The layout's JSON members as a journal event's data: receipt_width, rows,
// document_number and, when there are any, footer.
nlohmann::ordered_json receipt_layout_to_journal_data(const receipt_layout::ReceiptLayout& layout);

}  // namespace tovarn::till
