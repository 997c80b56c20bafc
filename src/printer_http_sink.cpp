#include "src/printer_http_sink.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/receipt_layout_json.hpp"

namespace tovarn::printer_http_sink {
namespace {

using base::http::Client;
using base::http::Request;
using base::http::Response;
using receipt_layout::ReceiptLayout;

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

// A 2xx answer, or the error text the caller shows with the full URL.
base::Result<Response, PrinterServiceError> post(const std::string& url,
                                                 std::vector<base::http::Header> headers, std::string body,
                                                 std::chrono::milliseconds timeout) {
    auto client = Client::create({timeout});
    if (!client) return base::fail(PrinterServiceError{fmt::format("{}: {}", url, client.error().message)});
    Request request{"POST", url, std::move(headers), std::move(body)};
    auto response = client->send(request);
    if (!response)
        return base::fail(PrinterServiceError{fmt::format("{}: {}", url, response.error().message)});
    if (!is_success(response->status)) {
        return base::fail(
            PrinterServiceError{fmt::format("{}: HTTP {}", url, base::http::status_text(response->status))});
    }
    return std::move(response).value();
}

// Unreserved bytes stay as they are, so a plain name is sent unchanged.
std::string path_segment(std::string_view text) {
    return base::http::percent_encode(text, "-._~");
}

}  // namespace

std::string_view result_name(ImagePrintResult result) {
    switch (result) {
        case ImagePrintResult::Ok:
            return "Ok";
        case ImagePrintResult::RetryNeeded:
            return "RetryNeeded";
        case ImagePrintResult::BufferDecisionNeeded:
            return "BufferDecisionNeeded";
        case ImagePrintResult::Buffered:
            return "Buffered";
        case ImagePrintResult::Abandoned:
            return "Abandoned";
        case ImagePrintResult::AbandonedNoBuffer:
            return "AbandonedNoBuffer";
        case ImagePrintResult::HardStop:
            return "HardStop";
    }
    return "?";
}

std::ostream& operator<<(std::ostream& out, ImagePrintResult result) {
    return out << result_name(result);
}

std::ostream& operator<<(std::ostream& out, const ImagePrintError& error) {
    return out << "ImagePrintError(\"" << error.message << "\")";
}

namespace detail {

bool post_print_layout(Client& client, const std::string& url, const ReceiptLayout& layout,
                       std::chrono::milliseconds timeout) {
    const Request request{
        "POST", url, {{"Content-Type", "application/json"}}, receipt_layout::to_json_text(layout)};
    base::http::RequestOptions options;
    options.timeout = timeout;
    options.discard_body = true;
    auto response = client.send(request, options);
    return response && is_success(response->status);
}

}  // namespace detail

LayoutPrinter http_post_print_layout(std::string base_url) {
    // std::function needs a copyable callable; the client is shared by the
    // copies, which are still called by one thread at a time.
    auto created = Client::create({});
    std::shared_ptr<Client> client = created ? std::make_shared<Client>(std::move(created).value()) : nullptr;
    return [client, url = std::move(base_url) + "/print_layout"](const ReceiptLayout& layout) {
        return client != nullptr &&
               detail::post_print_layout(*client, url, layout, print_layout_timeout(layout));
    };
}

std::chrono::milliseconds print_layout_timeout(const ReceiptLayout& layout) {
    const auto rows = static_cast<std::int64_t>(
        std::min<std::size_t>(layout.rows.size(), std::numeric_limits<std::uint32_t>::max()));
    return std::chrono::milliseconds(20000 + 50 * rows);
}

bool http_post_feed_cut(std::string base_url, std::uint32_t feed, bool cut,
                        std::chrono::milliseconds timeout) {
    nlohmann::ordered_json body;
    body["feed"] = feed;
    body["cut"] = cut;
    return post(base_url + "/feed_cut", {{"Content-Type", "application/json"}}, body.dump(), timeout).ok();
}

base::Result<RenderedPdf, PrinterServiceError> http_post_render_pdf(std::string base_url,
                                                                    const ReceiptLayout& layout,
                                                                    const std::optional<ExportTarget>& target,
                                                                    std::chrono::milliseconds timeout) {
    std::vector<base::http::Header> headers{{"Content-Type", "application/json"}};
    if (target) {
        headers.push_back({"X-Export-Voucher", target->voucher});
        headers.push_back({"X-Export-Name", target->name});
    }
    auto response =
        post(base_url + "/render_pdf", std::move(headers), receipt_layout::to_json_text(layout), timeout);
    if (!response) return base::fail(std::move(response).error());
    const std::string* overflowed = response->header("x-pdf-overflowed");
    return RenderedPdf{std::move(response->body), overflowed != nullptr && *overflowed == "true"};
}

base::Result<void, PrinterServiceError> http_post_export(std::string base_url, std::string_view folder,
                                                         std::string_view file_name, std::string_view bytes,
                                                         std::chrono::milliseconds timeout) {
    const std::string url = base_url + "/export/" + path_segment(folder) + "/" + path_segment(file_name);
    auto response = post(url, {{"Content-Type", "application/octet-stream"}}, std::string(bytes), timeout);
    if (!response) return base::fail(std::move(response).error());
    return {};
}

ImagePrintSink::ImagePrintSink(LayoutPrinter printer) : printer_(std::move(printer)) {}

base::Result<ImagePrintSink::Attempt, ImagePrintError> ImagePrintSink::attempt(const ReceiptLayout& layout,
                                                                               bool buffer_allowed) {
    if (pending_) {
        return base::fail(ImagePrintError{
            "attempt() called while a previous send still needs a retry()/buffer_decision() call"});
    }
    if (printer_(layout)) return Attempt{layout, ImagePrintResult::Ok};
    pending_ = layout;
    buffer_allowed_ = buffer_allowed;
    return Attempt{layout, ImagePrintResult::RetryNeeded};
}

}  // namespace tovarn::printer_http_sink
