#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/result.hpp"
#include "src/company_info.hpp"
#include "src/printer_http_sink.hpp"
#include "src/receipt.hpp"
#include "src/receipt_layout.hpp"
#include "src/till_payment_result.hpp"

// Where the till sends the printouts it makes itself (day reports, journal
// print-outs). A printout that fails stays pending until the caller settles it:
// print again, give up, or keep its text in a small buffer. Every step hands
// back the rendered text, which the till journals, and an outcome code, which
// it turns into a question for the operator.
namespace tovarn::receipt_sink {

using printer_http_sink::ImagePrintResult;
using printer_http_sink::LayoutPrinter;

// Prints rendered text; true when it was printed.
using TextPrinter = std::function<bool(std::string_view)>;

// The width of every rendered printout, in characters.
inline constexpr std::size_t kTextWidth = 35;
// How many failed printouts the buffer keeps.
inline constexpr std::size_t kBufferCapacity = 10;

// A call made in the wrong state; the sink is left as it was.
struct PrintError {
    std::string message;
};
std::ostream& operator<<(std::ostream& out, const PrintError& error);

struct PrintOutcome {
    std::string text;  // the rendered printout (the pending one for retry and buffer_decision)
    ImagePrintResult result;
};

class PrintSink {
  public:
    // Prints to standard output until a layout printer is set.
    PrintSink();
    explicit PrintSink(TextPrinter text_printer);

    // From now on layouts go to this printer instead of the text printer.
    void set_layout_printer(LayoutPrinter printer);

    // Idle only: prints once; a failure becomes the pending printout (RetryNeeded).
    base::Result<PrintOutcome, PrintError> attempt(const receipt_layout::ReceiptLayout& layout,
                                                   bool buffer_allowed);
    // Awaiting a retry decision only: print again, or give up (which asks for
    // a buffer decision when the attempt allowed buffering, else drops it).
    base::Result<PrintOutcome, PrintError> retry(bool print_again);
    // Awaiting a buffer decision only: keep the text (at most 10) or drop it.
    base::Result<PrintOutcome, PrintError> buffer_decision(bool keep);

    // A failed printout waits for the operator's decision.
    bool has_pending() const { return pending_text_.has_value(); }
    bool awaiting_buffer_decision() const { return awaiting_buffer_decision_; }
    const std::vector<std::string>& buffer() const { return buffer_; }

  private:
    bool print(const receipt_layout::ReceiptLayout* layout, const std::string& text);
    void clear_pending();

    std::vector<std::string> buffer_;
    std::optional<receipt_layout::ReceiptLayout> pending_layout_;
    std::optional<std::string> pending_text_;
    TextPrinter text_printer_;
    LayoutPrinter layout_printer_;  // empty: none installed
    bool buffer_allowed_ = true;
    bool awaiting_buffer_decision_ = false;
};

// The layout as plain text `width` characters wide: one line per row, then the
// footer lines as they are, each ending in a line feed. Text is never cut: a
// column that does not fit makes its line longer.
std::string render_receipt_layout_as_text(const receipt_layout::ReceiptLayout& layout, std::size_t width);

// The text filled with spaces to `width` characters; a longer text is unchanged.
std::string align_in(std::string_view text, std::size_t width, receipt_layout::Align align);

// "--- Kvitto 000057 ---" and the paid receipt as text, on standard output.
void print_receipt(const receipt::Receipt& receipt, const till::CashPaymentResult& payment,
                   const company_info::CompanyInfo& company);

// Writes the text and a line feed to standard output; never fails.
TextPrinter default_printer();

}  // namespace tovarn::receipt_sink
