#include "src/till_printing.hpp"

#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "src/receipt_layout_json.hpp"

namespace tovarn::till {

using printer_http_sink::ImagePrintResult;
using printer_http_sink::ImagePrintSink;

SentLayout send_layout_via_http(const receipt_layout::ReceiptLayout& layout, std::string base_url,
                                bool buffer_allowed) {
    ImagePrintSink sink(printer_http_sink::http_post_print_layout(std::move(base_url)));
    // A fresh sink has nothing pending, so it cannot refuse; were it ever to,
    // the layout was not printed.
    auto attempt = sink.attempt(layout, buffer_allowed);
    const ImagePrintResult result = attempt ? attempt->result : ImagePrintResult::RetryNeeded;
    return SentLayout{std::move(sink), result};
}

namespace {

void log(const std::string& line) {
    if (line.empty()) return;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

constexpr PrintoutTexts kReport{"", "[Print] matning/klipp misslyckades efter rapporten ({})\n",
                                "[Print] rapporten kunde inte skrivas ut ({}): {}\n"};

}  // namespace

std::optional<std::string> print_then_feed_cut(const std::string& base_url,
                                               const receipt_layout::ReceiptLayout& layout,
                                               const PrintoutTexts& texts) {
    const ImagePrintResult result = send_layout_via_http(layout, base_url, false).result;
    if (result != ImagePrintResult::Ok) {
        std::string line =
            fmt::format(fmt::runtime(texts.failed), base_url, printer_http_sink::result_name(result));
        log(line);
        return line;
    }
    log(fmt::format(fmt::runtime(texts.sent), base_url));
    if (!printer_http_sink::http_post_feed_cut(base_url, 3, true))
        log(fmt::format(fmt::runtime(texts.feed_cut_failed), base_url));
    return std::nullopt;
}

printer_http_sink::LayoutPrinter layout_printer_via_http(std::string base_url) {
    return [base_url = std::move(base_url)](const receipt_layout::ReceiptLayout& layout) {
        return !print_then_feed_cut(base_url, layout, kReport).has_value();
    };
}

nlohmann::ordered_json receipt_layout_to_journal_data(const receipt_layout::ReceiptLayout& layout) {
    nlohmann::ordered_json value = receipt_layout::to_json_value(layout);
    return value.is_object() ? value : nlohmann::ordered_json::object();
}

}  // namespace tovarn::till
