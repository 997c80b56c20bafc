#include "src/receipt_sink.hpp"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/src/utf8.hpp"
#include "src/money.hpp"
#include "src/receipt_layout/kvitto.hpp"

namespace tovarn::receipt_sink {
namespace {

using receipt_layout::Align;
using receipt_layout::ReceiptLayout;
using receipt_layout::TextRow;

std::size_t char_count(std::string_view text) {
    return base::utf8::code_points(text).size();
}

// Where each column of a row may begin: p per cent of the width, halves away
// from zero, never below 0.
std::vector<std::int64_t> tab_stops(const std::vector<double>& tabs_percent, std::size_t width) {
    std::vector<std::int64_t> stops;
    stops.reserve(tabs_percent.size());
    for (const double p : tabs_percent) {
        stops.push_back(std::max<std::int64_t>(
            money::round_half_away_from_zero(p / 100.0 * static_cast<double>(width)), 0));
    }
    return stops;
}

std::string text_row_line(const TextRow& row, std::size_t width) {
    const auto w = static_cast<std::int64_t>(width);
    if (row.tabs_percent.empty()) {
        const std::string_view first = row.columns.empty() ? std::string_view() : row.columns.front();
        return std::string(base::utf8::trim_end(align_in(first, width, row.align.value_or(Align::Left))));
    }
    const std::vector<std::int64_t> stops = tab_stops(row.tabs_percent, width);
    std::string line;
    std::int64_t line_length = 0;  // in characters
    std::int64_t cursor = 0;
    for (std::size_t i = 0; i < row.columns.size(); ++i) {
        std::int64_t end = w;
        if (i < stops.size()) {
            cursor = std::max(cursor, stops[i]);
            end = i + 1 < stops.size() ? stops[i + 1] : std::max(w, stops[i]);
        }
        const Align align = i < row.alignments.size() ? row.alignments[i] : Align::Left;
        const std::string& text = row.columns[i];
        const auto room = static_cast<std::size_t>(std::max<std::int64_t>(end - cursor, 0));
        const std::string padded = align_in(text, std::max(char_count(text), room), align);
        const auto padded_length = static_cast<std::int64_t>(char_count(padded));
        if (line_length < cursor) {
            line.append(static_cast<std::size_t>(cursor - line_length), ' ');
            line_length = cursor;
        }
        line += padded;
        line_length += padded_length;
        cursor += padded_length + (i + 1 < row.columns.size() ? 1 : 0);
    }
    return std::string(base::utf8::trim_end(line));
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const PrintError& error) {
    return out << "PrintError(\"" << error.message << "\")";
}

PrintSink::PrintSink() : PrintSink(default_printer()) {}

PrintSink::PrintSink(TextPrinter text_printer) : text_printer_(std::move(text_printer)) {}

void PrintSink::set_layout_printer(LayoutPrinter printer) {
    layout_printer_ = std::move(printer);
}

bool PrintSink::print(const ReceiptLayout* layout, const std::string& text) {
    if (layout_printer_ && layout != nullptr) return layout_printer_(*layout);
    return text_printer_(text);
}

void PrintSink::clear_pending() {
    pending_layout_.reset();
    pending_text_.reset();
    buffer_allowed_ = true;
    awaiting_buffer_decision_ = false;
}

base::Result<PrintOutcome, PrintError> PrintSink::attempt(const ReceiptLayout& layout, bool buffer_allowed) {
    if (pending_text_) {
        return base::fail(PrintError{
            "attempt() called while a previous render still needs a retry()/buffer_decision() call"});
    }
    std::string text = render_receipt_layout_as_text(layout, kTextWidth);
    if (print(&layout, text)) return PrintOutcome{std::move(text), ImagePrintResult::Ok};
    pending_layout_ = layout;
    pending_text_ = text;
    buffer_allowed_ = buffer_allowed;
    awaiting_buffer_decision_ = false;
    return PrintOutcome{std::move(text), ImagePrintResult::RetryNeeded};
}

base::Result<PrintOutcome, PrintError> PrintSink::retry(bool print_again) {
    if (!pending_text_ || awaiting_buffer_decision_) {
        return base::fail(PrintError{"retry() called with no attempt awaiting a retry decision"});
    }
    std::string text = *pending_text_;
    if (print_again) {
        // A copy: the printer may not change what stays pending when it fails.
        const std::optional<ReceiptLayout> layout = pending_layout_;
        if (!print(layout ? &*layout : nullptr, text))
            return PrintOutcome{std::move(text), ImagePrintResult::RetryNeeded};
        clear_pending();
        return PrintOutcome{std::move(text), ImagePrintResult::Ok};
    }
    if (buffer_allowed_) {
        awaiting_buffer_decision_ = true;
        return PrintOutcome{std::move(text), ImagePrintResult::BufferDecisionNeeded};
    }
    clear_pending();
    return PrintOutcome{std::move(text), ImagePrintResult::AbandonedNoBuffer};
}

base::Result<PrintOutcome, PrintError> PrintSink::buffer_decision(bool keep) {
    if (!awaiting_buffer_decision_) {
        return base::fail(PrintError{"buffer_decision() called with no attempt awaiting a buffer decision"});
    }
    std::string text = std::move(*pending_text_);
    clear_pending();
    if (!keep) return PrintOutcome{std::move(text), ImagePrintResult::Abandoned};
    if (buffer_.size() >= kBufferCapacity) return PrintOutcome{std::move(text), ImagePrintResult::HardStop};
    buffer_.push_back(text);
    return PrintOutcome{std::move(text), ImagePrintResult::Buffered};
}

std::string render_receipt_layout_as_text(const ReceiptLayout& layout, std::size_t width) {
    std::string out;
    for (const receipt_layout::ReceiptRow& row : layout.rows) {
        if (const auto* text = std::get_if<TextRow>(&row)) {
            out += text_row_line(*text, width);
        } else if (const auto* image = std::get_if<receipt_layout::ImageRow>(&row)) {
            out += fmt::format("[BILD: {}]", image->source);
        } else {
            out += fmt::format("[QR: {}]", std::get<receipt_layout::QrRow>(row).data);
        }
        out += '\n';
    }
    for (const std::string& line : layout.footer) {
        out += line;
        out += '\n';
    }
    return out.empty() ? "\n" : out;
}

std::string align_in(std::string_view text, std::size_t width, Align align) {
    const std::size_t length = char_count(text);
    if (length >= width) return std::string(text);
    const std::size_t missing = width - length;
    const std::size_t before = align == Align::Right ? missing : align == Align::Center ? missing / 2 : 0;
    std::string out(before, ' ');
    out += text;
    out.append(missing - before, ' ');
    return out;
}

void print_receipt(const receipt::Receipt& receipt, const till::CashPaymentResult& payment,
                   const company_info::CompanyInfo& company) {
    const ReceiptLayout layout = receipt_layout::kvitto::build_receipt_layout(receipt, payment, company);
    std::cout << fmt::format("--- Kvitto {:06} ---\n", payment.receipt_number)
              << render_receipt_layout_as_text(layout, kTextWidth) << '\n'
              << std::flush;
}

TextPrinter default_printer() {
    return [](std::string_view text) {
        std::cout << text << '\n' << std::flush;
        return true;
    };
}

}  // namespace tovarn::receipt_sink
