#include "pellico/src/print_dispatch.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/src/ascii.hpp"
#include "base/src/base64.hpp"
#include "base/src/json_record.hpp"
#include "base/src/quoted.hpp"
#include "pellico/src/net_printer.hpp"
#include "pellico/src/picture_decode.hpp"
#include "pellico/src/print_layout.hpp"
#include "pellico/src/samport_printer.hpp"
#include "pellico/src/usb_printer.hpp"
#include "pellico/src/win_spool.hpp"
#include "src/tcp.hpp"

namespace pellico::http_server {
namespace {

using namespace std::chrono_literals;
using config::Config;
using config::Dialect;
using config::PrintOptions;
using net_printer::RawPrinter;
using usb_printer::UsbPrinter;

constexpr std::uint8_t centre[] = {0x1B, 0x61, 0x01};
constexpr std::uint8_t line_feed[] = {0x0A};
constexpr std::uint8_t escpos_cut[] = {0x1B, 0x69};
constexpr std::uint8_t star_cut[] = {0x1B, 0x64, 0x03};

// The lock of one printer, by a key that names it: "net:host:port",
// "usb:vvvv:pppp", "win:name", "worldline:url". Printers are few, so the
// locks are kept for the life of the process.
std::unique_lock<std::mutex> hold_printer(const std::string& key) {
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::mutex* lock = nullptr;
    {
        const std::lock_guard g(guard);
        auto& slot = locks[key];
        if (!slot) slot = std::make_unique<std::mutex>();
        lock = slot.get();
    }
    return std::unique_lock(*lock);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), base::ascii::to_lower);
    return text;
}

std::unique_lock<std::mutex> hold_network(const std::string& address) {
    return hold_printer("net:" + net_printer::with_default_port(address));
}

std::unique_lock<std::mutex> hold_usb(const config::UsbConfig& ids) {
    return hold_printer("usb:" + lower(ids.vendor) + ":" + lower(ids.product));
}

std::unique_lock<std::mutex> hold_windows(const std::string& queue) {
    return hold_printer("win:" + queue);
}

std::unique_lock<std::mutex> hold_terminal(const samport::SamportConfig& terminal) {
    return hold_printer("worldline:" + terminal.terminal_url);
}

void log_raster(const PrintOptions& options, std::uint32_t width, std::uint32_t height, std::size_t bytes) {
    if (options.verbose) fmt::print(stderr, "[Print] raster {}x{}, {} bytes\n", width, height, bytes);
}

Status refuse_windows(const std::string& queue, const Bytes& job) {
    auto sent = win_spool::print_raw(queue, job);
    if (!sent) return base::fail(fmt::format("--windows-printer {}: {}", base::quoted(queue), sent.error()));
    return {};
}

std::span<const std::uint8_t> cut_command(Dialect dialect) {
    if (dialect == Dialect::StarPrnt) return star_cut;
    return escpos_cut;
}

// ESC a 1, the image, then the finish. Both transports' cut feeds before cutting.
template <typename Printer, typename Image>
Status print_centred(Printer& printer, const PrintOptions& options, bool finish, const Image& image) {
    if (auto r = printer.write(centre); !r) return r;
    if (auto r = image(printer); !r) return r;
    if (!finish) return {};
    return options.cut ? printer.cut() : printer.feed(options.feed);
}

// The raster job on the print-queue, network or USB target, in that order.
template <typename Image>
Status print_on_raster_target(const Config& config, const PrintOptions& options, bool finish,
                              const Image& image, usb_backend::Backend& usb) {
    if (config.windows_printer) {
        const auto held = hold_windows(*config.windows_printer);
        auto printer = RawPrinter::in_memory(options);
        if (auto r = print_centred(printer, options, finish, image); !r) return r;
        return refuse_windows(*config.windows_printer, printer.take_buffer());
    }
    if (config.net_printer) {
        const auto held = hold_network(*config.net_printer);
        auto printer = RawPrinter::open(*config.net_printer, options);
        if (!printer) return base::fail(std::move(printer).error());
        return print_centred(*printer, options, finish, image);
    }
    const auto held = hold_usb(config.usb);
    auto printer = UsbPrinter::open(config.usb, options, usb);
    if (!printer) return base::fail(fmt::format("open USB printer: {}", printer.error()));
    return print_centred(*printer, options, finish, image);
}

template <typename Printer>
Status feed_then_cut(Printer& printer, std::uint32_t feed, bool cut, Dialect dialect) {
    if (auto r = printer.feed(feed); !r) return r;
    return cut ? printer.write(cut_command(dialect)) : Status();
}

// Host and port of a URL: the text after the first "//" up to the next '/'.
std::optional<std::string> url_host_port(const std::string& url) {
    const auto start = url.find("//");
    if (start == std::string::npos) return std::nullopt;
    const auto rest = url.substr(start + 2);
    return rest.substr(0, rest.find('/'));
}

// The first address of "host:port" accepts a TCP connection within 500 ms.
bool answers(const std::string& address) {
    const auto found = tovarn::tcp::resolve(address);
    if (!found || found->empty()) return false;
    return tovarn::tcp::connect(found->front(), 500ms).ok();
}

img_render::Raster dithered_raster(img_render::ImageView image, const PrintOptions& options) {
    auto raster = img_render::rgba_to_raster(img_render::dither_floyd_steinberg(image, options.width));
    if (options.verbose) {
        fmt::print(stderr, "[Print] raster {}x{}, {} bytes\n", raster.width, raster.height,
                   raster.bytes.size());
    }
    return raster;
}

Status print_raster(const img_render::Raster& raster, const Config& config, const PrintOptions& options,
                    bool finish, usb_backend::Backend& usb) {
    const auto bands = [&raster](auto& printer) {
        return printer.print_image_chunked(raster.bytes, raster.width, raster.height);
    };
    return print_on_raster_target(config, options, finish, bands, usb);
}

JobStatus job_status(Status status) {
    if (status) return {};
    return base::fail(std::move(status).error());
}

}  // namespace

Status check_feed(std::uint32_t feed) {
    if (feed > max_feed) return base::fail(fmt::format("feed must be 0-{}", max_feed));
    return {};
}

base::Result<JsonJob, std::string> resolve_json_job(std::string_view body, const PrintOptions& defaults) {
    PrintRequest request;
    const auto parsed = base::json::parse(body);
    if (!parsed) return base::fail(fmt::format("invalid JSON: {}", parsed.error()));
    const auto read = base::json::Record(*parsed, "PrintRequest")
                          .required("type", request.type)
                          .required("data", request.data)
                          .field("feed", request.feed)
                          .field("cut", request.cut)
                          .finish();
    if (!read) return base::fail(fmt::format("invalid JSON: {}", read.error()));
    if (request.type.empty()) return base::fail(std::string("missing 'type' field"));
    if (request.feed) {
        if (auto feed = check_feed(*request.feed); !feed) return base::fail(std::move(feed).error());
    }
    auto image = base::base64::decode(request.data);
    if (!image) return base::fail(fmt::format("invalid base64: {}", image.error().message));
    JsonJob job{Bytes(image->begin(), image->end()), defaults};
    if (request.cut) job.options.cut = *request.cut;
    if (request.feed) job.options.feed = *request.feed;
    return job;
}

JobStatus print_receipt_layout(const receipt_layout_types::ReceiptLayout& layout, const Config& config,
                               const PrintOptions& options, usb_backend::Backend& usb) {
    if (config.worldline) {
        const auto text = samport_printer::render_receipt_layout(layout, config.worldline_width_chars);
        const auto held = hold_terminal(*config.worldline);
        return job_status(samport_printer::send(*config.worldline, text));
    }
    // Band by band: a long receipt never needs its whole bitmap at once.
    // Measured first, so that a printout too long is refused before any
    // picture is decoded or code encoded; measured again once they are, as
    // a picture that does not decode after all prints as a placeholder.
    print_layout::RasterBands bands(layout, options.width, config.asset_dir);
    const auto too_long = [&bands] {
        return JobFailure(fmt::format("the printout is {} dot rows long; at most {} are printed",
                                      bands.rows(), max_job_rows),
                          true);
    };
    if (bands.rows() > max_job_rows) return base::fail(too_long());
    bands.load();
    log_raster(options, bands.width(), bands.rows(), bands.byte_count());
    if (bands.rows() > max_job_rows) return base::fail(too_long());
    const auto image = [&bands](auto& printer) -> Status {
        img_render::Raster band;
        while (bands.next_band(band)) {
            if (auto r = printer.print_image_chunked(band.bytes, band.width, band.height); !r) return r;
        }
        return {};
    };
    return job_status(print_on_raster_target(config, options, false, image, usb));
}

JobStatus print_bytes(std::span<const std::uint8_t> image, const Config& config, const PrintOptions& options,
                      usb_backend::Backend& usb) {
    if (config.worldline) {
        return base::fail(std::string(
            "Worldline-terminalens skrivare tar ingen grafik - skicka en layout (/print_layout)"));
    }
    if (const auto size = picture_decode::declared_size(image); size && !picture_decode::fits(*size)) {
        return base::fail(JobFailure(fmt::format("decode image: {}", picture_decode::too_large(*size).message), true));
    }
    img_render::Raster raster;
    {
        const auto decoded = picture_decode::decode(image);
        if (!decoded) return base::fail(fmt::format("decode image: {}", decoded.error().message));
        raster = dithered_raster(decoded->view(), options);
    }  // the decoded picture, and its decoding place, go before the printer is waited on
    return job_status(print_raster(raster, config, options, true, usb));
}

Status dither_rasterize_and_print(img_render::ImageView image, const Config& config,
                                  const PrintOptions& options, bool finish, usb_backend::Backend& usb) {
    return print_raster(dithered_raster(image, options), config, options, finish, usb);
}

Status feed_and_cut(std::uint32_t feed, bool cut, const Config& config, usb_backend::Backend& usb) {
    if (config.windows_printer) {
        const auto held = hold_windows(*config.windows_printer);
        auto printer = RawPrinter::in_memory(config.options);
        if (auto r = feed_then_cut(printer, feed, cut, config.options.dialect); !r) return r;
        return refuse_windows(*config.windows_printer, printer.take_buffer());
    }
    if (config.worldline) {
        // The terminal has no knife; it prints at least one line.
        const auto held = hold_terminal(*config.worldline);
        const Bytes lines(std::max<std::size_t>(feed, 1), 0x0A);
        return samport_printer::send(*config.worldline, lines);
    }
    if (!config.net_printer) {
        const auto held = hold_usb(config.usb);
        auto printer = UsbPrinter::open(config.usb, config.options, usb);
        if (!printer) return base::fail(fmt::format("open USB printer: {}", printer.error()));
        // A USB printer speaks ESC/POS whatever the dialect.
        return feed_then_cut(*printer, feed, cut, Dialect::EscPos);
    }
    const auto held = hold_network(*config.net_printer);
    auto printer = RawPrinter::open(*config.net_printer, config.options);
    if (!printer) return base::fail(std::move(printer).error());
    return feed_then_cut(*printer, feed, cut, config.options.dialect);
}

Status open_drawer(const Config& config) {
    if (config.windows_printer) {
        const auto held = hold_windows(*config.windows_printer);
        auto printer = RawPrinter::in_memory(config.options);
        if (auto r = printer.open_drawer(); !r) return r;
        return refuse_windows(*config.windows_printer, printer.take_buffer());
    }
    if (!config.net_printer) {
        return base::fail(
            std::string("opening the cash drawer needs a network printer (--net-printer) for now"));
    }
    const auto held = hold_network(*config.net_printer);
    auto printer = RawPrinter::open(*config.net_printer, config.options);
    if (!printer) return base::fail(std::move(printer).error());
    return printer->open_drawer();
}

Reachability printer_reachable(const Config& config, usb_backend::Backend& usb) {
    if (config.worldline) {
        const auto address = url_host_port(config.worldline->terminal_url);
        return {"worldline", address && answers(*address)};
    }
    if (config.windows_printer) return {"windows", false};
    if (!config.net_printer) return {"usb", usb_printer::is_usb_printer_present(config.usb, usb)};
    return {"network", answers(net_printer::with_default_port(*config.net_printer))};
}

}  // namespace pellico::http_server
