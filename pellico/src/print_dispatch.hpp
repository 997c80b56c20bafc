#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/result.hpp"
#include "pellico/src/config.hpp"
#include "pellico/src/img_render.hpp"
#include "pellico/src/receipt_layout_types.hpp"
#include "pellico/src/usb_backend.hpp"

// Between the print server's handlers and the printers: picks the printer
// target of a configuration snapshot, turns a job into that target's bytes and
// hands them to its transport. Every function blocks: the handlers run them
// on the runtime's blocking pool.
//
// One job at a time per printer: every job holds its printer's lock from
// opening it to closing it, so two clients' bytes never interleave on one
// printer. (A feed-and-cut may still come between another client's layout
// and its own cut.) Reachability checks take no lock.
//
// The USB functions take the USB host access as their last argument, which
// tests replace.
namespace pellico::http_server {

using Status = base::Result<void, std::string>;
using Bytes = std::vector<std::uint8_t>;

// The most dot rows one printout may take, about 12 m of paper: a layout that
// renders longer is refused before any printer is opened.
inline constexpr std::uint32_t max_job_rows = receipt_layout_types::kMaxPrintedDotRows;

// Why a print job was not printed: the text, and whether the job itself is
// more than the service prints (a picture or a printout too large), in which
// case no printer was touched.
struct JobFailure {
    std::string message;
    bool too_large = false;

    JobFailure(std::string text = {}, bool beyond_bounds = false)
        : message(std::move(text)), too_large(beyond_bounds) {}
};
using JobStatus = base::Result<void, JobFailure>;

// The JSON body of an image job.
struct PrintRequest {
    std::string type;  // required, not empty; the image's own bytes tell its format
    std::string data;  // the image in standard, padded Base64
    std::optional<std::uint32_t> feed;
    std::optional<bool> cut;
};

struct JsonJob {
    Bytes image;
    config::PrintOptions options;
};

// The paper feed a client may ask for: one ESC d n feeds no more, and a
// larger number would hold the printer for hours.
inline constexpr std::uint32_t max_feed = 255;

// "feed must be 0-255" beyond `max_feed`.
Status check_feed(std::uint32_t feed);

// Reads a JSON image job; the job's feed and cut replace those of `defaults`.
// A feed beyond `max_feed` is refused.
base::Result<JsonJob, std::string> resolve_json_job(std::string_view body,
                                                    const config::PrintOptions& defaults);

// Prints a receipt layout: as text on the terminal's printer, else rendered
// at the paper width and sent band by band, centred. Nothing follows it: the
// client asks for feed and cut separately. A rendering of more than
// `max_job_rows` rows is too large.
JobStatus print_receipt_layout(const receipt_layout_types::ReceiptLayout& layout, const config::Config& config,
                            const config::PrintOptions& options,
                            usb_backend::Backend& usb = usb_backend::system());

// Prints a PNG or JPEG image (recognised by its bytes), then cuts or feeds
// as the options say. The terminal's printer takes no images; a picture
// larger than picture_decode takes is too large.
JobStatus print_bytes(std::span<const std::uint8_t> image, const config::Config& config,
                   const config::PrintOptions& options, usb_backend::Backend& usb = usb_backend::system());

// Prints the image (shrunk to the paper, dithered) on the print-queue, network
// or USB printer, centred. With `finish` it then cuts when the options say so,
// else feeds their feed lines.
Status dither_rasterize_and_print(img_render::ImageView image, const config::Config& config,
                                  const config::PrintOptions& options, bool finish,
                                  usb_backend::Backend& usb = usb_backend::system());

// `feed` line feeds, then the cut when `cut` is set.
Status feed_and_cut(std::uint32_t feed, bool cut, const config::Config& config,
                    usb_backend::Backend& usb = usb_backend::system());

// Kicks the cash drawer of the network printer.
Status open_drawer(const config::Config& config);

struct Reachability {
    std::string kind;  // "worldline", "windows", "network" or "usb"
    bool reachable = false;

    bool operator==(const Reachability&) const = default;
};

// Whether the configured printer answers: a TCP connect within 500 ms for a
// terminal or network printer, the device list for USB. Sends nothing.
Reachability printer_reachable(const config::Config& config,
                               usb_backend::Backend& usb = usb_backend::system());

}  // namespace pellico::http_server
