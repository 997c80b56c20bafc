#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/src/http_client.hpp"
#include "base/src/result.hpp"
#include "src/receipt_layout.hpp"

// The till's side of the printer service's HTTP API: one blocking call per
// endpoint, none of which retries on its own (retrying is the operator's
// decision, made through the print sink).
namespace tovarn::printer_http_sink {

// Sends one layout to a printer and tells only whether it was printed. A
// printer may be moved to another thread but is called by one at a time.
using LayoutPrinter = std::function<bool(const receipt_layout::ReceiptLayout&)>;

// The outcome codes of the print protocol, shared with the till's print sink.
enum class ImagePrintResult : std::uint8_t {
    Ok = 0,
    RetryNeeded = 1,
    BufferDecisionNeeded = 2,
    Buffered = 3,
    Abandoned = 4,
    AbandonedNoBuffer = 5,
    HardStop = 6,
};

// "Ok", "RetryNeeded", ...: the name the print log lines show.
std::string_view result_name(ImagePrintResult result);
std::ostream& operator<<(std::ostream& out, ImagePrintResult result);

struct ImagePrintError {
    std::string message;
};
std::ostream& operator<<(std::ostream& out, const ImagePrintError& error);

// "{url}: HTTP 404 Not Found" or "{url}: {the client's error text}".
struct PrinterServiceError {
    std::string message;
};

// For the endpoints other than /print_layout, whose time-out grows with the layout.
inline constexpr std::chrono::milliseconds kRequestTimeout{20000};

// A layout printer that posts to `base_url` + "/print_layout" (the base URL is
// used as written, so a trailing "/" gives "//print_layout"). Any 2xx answer
// counts as printed; the answer's body is not kept.
LayoutPrinter http_post_print_layout(std::string base_url);

// 20 s plus 50 ms per row: a long journal print-out takes the printer longer.
std::chrono::milliseconds print_layout_timeout(const receipt_layout::ReceiptLayout& layout);

// POST {"feed":N,"cut":B} to /feed_cut; true on a 2xx answer.
bool http_post_feed_cut(std::string base_url, std::uint32_t feed, bool cut,
                        std::chrono::milliseconds timeout = kRequestTimeout);

// Where the printer service files a rendered PDF in its export archive.
struct ExportTarget {
    std::string voucher;  // the voucher's folder
    std::string name;     // the file name in it
};

struct RenderedPdf {
    std::string bytes;
    bool overflowed = false;  // the layout did not fit on one page
};

// POST the layout to /render_pdf and take the PDF from a 2xx answer; with a
// target, the service also files it (X-Export-Voucher and X-Export-Name).
base::Result<RenderedPdf, PrinterServiceError> http_post_render_pdf(
    std::string base_url, const receipt_layout::ReceiptLayout& layout,
    const std::optional<ExportTarget>& target, std::chrono::milliseconds timeout = kRequestTimeout);

// POST the bytes to /export/{folder}/{file_name}. Folder and file name are
// percent-encoded as path segments: a plain name goes out byte for byte, and a
// "/" or "?" in a name cannot change the path. The path is sent as built, dot
// segments included, for the service to judge.
base::Result<void, PrinterServiceError> http_post_export(std::string base_url, std::string_view folder,
                                                         std::string_view file_name, std::string_view bytes,
                                                         std::chrono::milliseconds timeout = kRequestTimeout);

// Sends one layout through a layout printer and reports the outcome in the
// codes of the print protocol. Callers make one per printout and drop it: it
// has no retry of its own, and a failed send stays pending in it.
class ImagePrintSink {
  public:
    explicit ImagePrintSink(LayoutPrinter printer);

    struct Attempt {
        receipt_layout::ReceiptLayout layout;  // a copy of what was sent
        ImagePrintResult result;               // Ok or RetryNeeded
    };
    base::Result<Attempt, ImagePrintError> attempt(const receipt_layout::ReceiptLayout& layout,
                                                   bool buffer_allowed);

    const std::optional<receipt_layout::ReceiptLayout>& pending() const { return pending_; }
    bool buffer_allowed() const { return buffer_allowed_; }

  private:
    std::optional<receipt_layout::ReceiptLayout> pending_;
    LayoutPrinter printer_;
    bool buffer_allowed_ = true;
};

namespace detail {
// The one request of a layout printer, with the time-out given.
bool post_print_layout(base::http::Client& client, const std::string& url,
                       const receipt_layout::ReceiptLayout& layout, std::chrono::milliseconds timeout);
}  // namespace detail

}  // namespace tovarn::printer_http_sink
