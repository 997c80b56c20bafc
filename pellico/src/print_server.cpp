#include "pellico/src/print_server.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/quoted.hpp"
#include "pellico/src/body_bounds.hpp"
#include "pellico/src/asset_routes.hpp"
#include "pellico/src/assets.hpp"
#include "pellico/src/blocking.hpp"
#include "pellico/src/docs_page.hpp"
#include "pellico/src/export.hpp"
#include "pellico/src/export_routes.hpp"
#include "pellico/src/multipart.hpp"
#include "pellico/src/print_dispatch.hpp"
#include "pellico/src/receipt_layout_types.hpp"
#include "pellico/src/setup_routes.hpp"
#include "pellico/src/usb_printer.hpp"
#include "pellico/src/voucher_pdf.hpp"

namespace pellico::http_server {
namespace {

using http_router::Request;
using http_router::Response;

Response json_response(unsigned status, const nlohmann::ordered_json& body) {
    return Response::json(status, body);
}

Response refusal(std::string message) {
    return print_response(400, {false, std::move(message)});
}

// What a job of the blocking pool comes back as: a dispatch job's status as
// it is, any other job's value or the text of its failure.
template <typename Value>
struct JobResult {
    using type = base::Result<Value, std::string>;
};
template <>
struct JobResult<Status> {
    using type = Status;
};
template <>
struct JobResult<JobStatus> {
    using type = JobStatus;
};

// Runs a job on the blocking pool; an exception inside it becomes
// "{what} task panicked: {}".
template <typename Job>
asio::awaitable<typename JobResult<std::invoke_result_t<Job&>>::type> run_job(std::string_view what, Job job) {
    try {
        co_return co_await runtime::spawn_blocking(std::move(job));
    } catch (const std::exception& failure) {
        co_return base::fail(fmt::format("{} task panicked: {}", what, failure.what()));
    }
}

// The printed answer: 200 "printed successfully", or 500 with the text (413
// for a job too large to print), each logged under `tag`.
Response printed(std::string_view tag, const JobStatus& status) {
    if (status) {
        fmt::print(stderr, "[{}] done\n", tag);
        return print_response(200, {true, "printed successfully"});
    }
    fmt::print(stderr, "[{}] error: {}\n", tag, status.error().message);
    return print_response(status.error().too_large ? 413 : 500, {false, status.error().message});
}

Response printed(std::string_view tag, const Status& status) {
    if (status) return printed(tag, JobStatus());
    return printed(tag, JobStatus(base::fail(JobFailure(status.error()))));
}

bool is_visible_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= 0x20 && c <= 0x7e) || c == '\t'; });
}

// The first header of that name when it is there and printable ASCII (tab
// allowed); an empty one is there.
std::optional<std::string> visible_header_value(const Request& request, std::string_view name) {
    const std::string* value = request.find_header(name);
    if (!value || !is_visible_ascii(*value)) return std::nullopt;
    return *value;
}

// A header's text when it is printable ASCII (tab allowed), else empty.
std::string visible_header(const Request& request, std::string_view name) {
    return visible_header_value(request, name).value_or(std::string());
}

// Files the voucher PDF in the export archive when the till names it; the
// outcome for x-pdf-archived.
std::string archive_pdf(const State& state, const Request& request, std::string_view pdf) {
    const auto voucher = visible_header_value(request, "x-export-voucher");
    const auto name = visible_header_value(request, "x-export-name");
    if (!voucher && !name) return "skipped";
    if (!voucher || !name) {
        fmt::print(stderr, "[RenderPdf] both X-Export-Voucher and X-Export-Name are needed to archive\n");
        return "error: both X-Export-Voucher and X-Export-Name are required";
    }
    const auto stored =
        export_::store(state->cfg().export_dir, *voucher, *name, pdf, export_routes::replacing_by(request));
    if (!stored) {
        fmt::print(stderr, "[RenderPdf] could not archive {}/{}: {}\n", base::quoted(*voucher), base::quoted(*name),
                   stored.error());
        // A header value carries no line break or other control byte, whatever
        // the file system's text holds.
        std::string outcome = "error: " + stored.error();
        std::replace_if(outcome.begin(), outcome.end(), [](char c) { return !is_visible_ascii({&c, 1}); }, '?');
        return outcome;
    }
    if (stored->replaced) {
        fmt::print(stderr, "[RenderPdf] archived as {}, replacing the earlier file (from {})\n",
                   stored->path.string(), base::quoted(request.peer));
    } else {
        fmt::print(stderr, "[RenderPdf] archived as {}\n", stored->path.string());
    }
    return "true";
}

// The image of a multipart /print body, or the 400 text.
base::Result<Bytes, std::string> multipart_image(const std::string& content_type, std::string_view body) {
    auto form = multipart::Form::open(content_type, body);
    if (!form) return base::fail(fmt::format("parse multipart: {}", form.error()));
    for (;;) {
        auto head = form->next_field();
        if (!head) return base::fail(fmt::format("parse multipart field: {}", head.error()));
        if (!*head) return base::fail(std::string("missing 'file' field"));
        if ((*head)->name != "file") continue;
        auto data = form->read_field();
        if (!data) return base::fail(fmt::format("read multipart file: {}", data.error()));
        return Bytes(data->begin(), data->end());
    }
}

}  // namespace

asio::awaitable<Response> print_layout_handler(State state, Request request) {
    auto layout = receipt_layout_types::from_json_text(request.body);
    if (!layout) co_return refused_layout(layout.error());
    fmt::print(stderr, "[PrintLayout] job received: {} row(s)\n", layout->rows.size());
    auto config = state->cfg();
    auto options = config.options;
    auto job = [layout = std::move(*layout), config = std::move(config), options] {
        return print_receipt_layout(layout, config, options);
    };
    const auto status = co_await run_job("print", std::move(job));
    co_return printed("PrintLayout", status);
}

asio::awaitable<Response> feed_cut_handler(State state, Request request) {
    if (auto refused = refused_beyond(request.body, body_bounds::feed_cut)) co_return std::move(*refused);
    const auto feed_cut = read_feed_cut(request.body);
    if (!feed_cut) co_return refusal(feed_cut.error());
    fmt::print(stderr, "[FeedCut] feed={} cut={}\n", feed_cut->feed, feed_cut->cut);
    auto job = [request = *feed_cut, config = state->cfg()] {
        return feed_and_cut(request.feed, request.cut, config);
    };
    const auto status = co_await run_job("feed/cut", std::move(job));
    co_return printed("FeedCut", status);
}

asio::awaitable<Response> print_handler(State state, Request request) {
    const auto content_type = visible_header(request, "content-type");
    auto config = state->cfg();
    Bytes image;
    auto options = config.options;
    if (content_type.rfind("multipart", 0) == 0) {
        auto read = multipart_image(content_type, request.body);
        if (!read) co_return refusal(std::move(read).error());
        image = std::move(*read);
    } else {
        if (auto refused = refused_beyond(request.body, body_bounds::print_job)) co_return std::move(*refused);
        auto job = resolve_json_job(request.body, options);
        if (!job) co_return refusal(std::move(job).error());
        image = std::move(job->image);
        options = job->options;
    }
    fmt::print(stderr, "[Print] job received: {} bytes\n", image.size());
    auto job = [image = std::move(image), config = std::move(config), options] {
        return print_bytes(image, config, options);
    };
    const auto status = co_await run_job("print", std::move(job));
    co_return printed("Print", status);
}

asio::awaitable<Response> render_pdf_handler(State state, Request request) {
    auto layout = receipt_layout_types::from_json_text(request.body);
    if (!layout) co_return refused_layout(layout.error());
    fmt::print(stderr, "[RenderPdf] job received: {} row(s)\n", layout->rows.size());
    auto job = [layout = std::move(*layout)] { return voucher_pdf::render_voucher_pdf(layout); };
    auto rendered = co_await run_job("render", std::move(job));
    if (!rendered) co_return print_response(500, {false, std::move(rendered).error()});
    fmt::print(stderr, "[RenderPdf] done: {} bytes, overflowed={}\n", rendered->pdf.size(), rendered->overflowed);
    auto archived = archive_pdf(state, request, rendered->pdf);
    Response response{200, "application/pdf", std::move(rendered->pdf), {}, nullptr};
    response.headers.emplace_back("x-pdf-overflowed", rendered->overflowed ? "true" : "false");
    response.headers.emplace_back("x-pdf-archived", std::move(archived));
    co_return response;
}

asio::awaitable<Response> open_drawer_handler(State state, Request) {
    auto job = [config = state->cfg()] { return open_drawer(config); };
    const auto status = co_await run_job("drawer", std::move(job));
    if (!status) {
        fmt::print(stderr, "[Drawer] error: {}\n", status.error());
        co_return print_response(500, {false, status.error()});
    }
    fmt::print(stderr, "[Drawer] opened\n");
    co_return print_response(200, {true, "drawer opened"});
}

asio::awaitable<Response> status_handler(State state, Request) {
    const auto config = state->cfg();
    const bool usb_connected = usb_printer::is_usb_printer_present(config.usb);
    std::error_code error;
    const bool serial_connected =
        !config.serial.port.empty() &&
        std::filesystem::status(config.serial.port, error).type() != std::filesystem::file_type::none &&
        !error;
    Reachability reach{"okänd", false};
    try {
        auto job = [config] { return printer_reachable(config); };
        reach = co_await runtime::spawn_blocking(std::move(job));
    } catch (const std::exception&) {
        // The report never fails: an unknown printer is an unreachable one.
    }
    const auto uptime = std::chrono::duration<double>(std::chrono::steady_clock::now() - state->started);
    nlohmann::ordered_json body;
    body["healthy"] = reach.reachable;
    body["printer"] = reach.kind;
    body["printer_connected"] = reach.reachable;
    body["usb_connected"] = usb_connected;
    body["usb_vendor"] = config.usb.vendor;
    body["usb_product"] = config.usb.product;
    body["serial_connected"] = serial_connected;
    body["serial_port"] = config.serial.port;
    body["ws_addr"] = config.ws_addr;
    body["width"] = config.options.width;
    body["asset_dir"] = assets::shown_folder(config.asset_dir).string();
    body["uptime_seconds"] = uptime.count();
    co_return json_response(reach.reachable ? 200 : 503, body);
}

asio::awaitable<Response> docs_handler(Request) {
    co_return Response::html(200, std::string(docs_page::html));
}

http_router::Router print_server_router(config::Config config,
                                        std::optional<std::filesystem::path> settings_path,
                                        std::shared_ptr<http_listener::Drain> drain) {
    auto live = std::make_shared<pellico::config::LiveConfig>(std::move(config));
    const State state = std::make_shared<const AppState>(AppState{live, std::chrono::steady_clock::now()});
    const auto with_state = [state](auto handler) {
        return [state, handler](Request request) { return handler(state, std::move(request)); };
    };
    http_router::Router router;
    router.route("POST", "/print", own_origin_only(with_state(print_handler)), print_body_limit);
    router.route("POST", "/print_layout", own_origin_only(with_state(print_layout_handler)), print_body_limit);
    router.route("POST", "/render_pdf", own_origin_only(with_state(render_pdf_handler)), print_body_limit);
    router.route("POST", "/feed_cut", own_origin_only(with_state(feed_cut_handler)), print_body_limit);
    router.route("POST", "/open_drawer", own_origin_only(with_state(open_drawer_handler)));
    router.route("GET", "/status", with_state(status_handler));
    router.route("GET", "/", docs_handler);
    const auto snapshot = live->snapshot();
    router.merge(asset_routes::asset_router(
        std::make_shared<const asset_routes::AssetState>(asset_routes::AssetState{snapshot.asset_dir, std::nullopt})));
    router.merge(export_routes::export_router(
        std::make_shared<const export_routes::ExportState>(export_routes::ExportState{snapshot.export_dir})));
    router.merge(setup_routes::setup_router(live, std::move(settings_path),
                                            printer_file::default_setup_password(), std::move(drain)));
    return router;
}

}  // namespace pellico::http_server
