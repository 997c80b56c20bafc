#include "pellico/src/usb_printer.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "base/src/quoted.hpp"
#include "base/src/utf8.hpp"
#include "pellico/src/escpos_commands.hpp"
#include "pellico/src/escpos_raster.hpp"

namespace pellico::usb_printer {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t transfer_size = 4096;
constexpr auto write_limit = 5s;

constexpr std::uint8_t init[] = {0x1B, 0x40};
constexpr std::uint8_t line_feed[] = {0x0A};
constexpr std::uint8_t escpos_cut[] = {0x1B, 0x69};

struct Ids {
    std::uint16_t vendor;
    std::uint16_t product;
};

base::Result<Ids, std::string> parse_ids(const config::UsbConfig& ids) {
    const auto vendor = escpos_commands::parse_hex_id(ids.vendor);
    if (!vendor)
        return base::fail(
            fmt::format("invalid vendor ID {}: {}", base::quoted(ids.vendor), vendor.error().message));
    const auto product = escpos_commands::parse_hex_id(ids.product);
    if (!product) {
        return base::fail(
            fmt::format("invalid product ID {}: {}", base::quoted(ids.product), product.error().message));
    }
    return Ids{*vendor, *product};
}

struct BulkOut {
    std::uint8_t address;
    std::uint8_t interface_number;
};

std::optional<BulkOut> first_bulk_out(const usb_backend::ConfigDescriptor& config) {
    for (const auto& interface : config.interfaces) {
        for (const auto& setting : interface) {
            for (const auto& endpoint : setting.endpoints) {
                if (endpoint.out && endpoint.bulk) return BulkOut{endpoint.address, setting.interface_number};
            }
        }
    }
    return std::nullopt;
}

}  // namespace

base::Result<UsbPrinter, std::string> UsbPrinter::open(const config::UsbConfig& ids,
                                                       const config::PrintOptions& options,
                                                       usb_backend::Backend& backend) {
    const auto parsed = parse_ids(ids);
    if (!parsed) return base::fail(parsed.error());
    const auto [vendor, product] = *parsed;
    const auto devices = backend.enumerate();
    if (!devices) return base::fail(fmt::format("enumerate USB: {}", devices.error()));
    // Captured by name: clang 14, which builds the fuzz targets, cannot capture a structured binding.
    const auto found = std::find_if(devices->begin(), devices->end(),
                                    [vendor = vendor, product = product](const usb_backend::DeviceInfo& d) {
                                        return d.vendor == vendor && d.product == product;
                                    });
    if (found == devices->end()) {
        return base::fail(
            fmt::format("USB printer {:04x}:{:04x} not found (is it plugged in?)", vendor, product));
    }
    auto device = backend.open(*found);
    if (!device)
        return base::fail(fmt::format("open USB device {:04x}:{:04x}: {}", vendor, product, device.error()));
    auto& handle = **device;

    const auto active = handle.active_config();
    if (!active || !*active) {
        const auto first = handle.first_config_value();
        if (!first) return base::fail(std::string("USB printer has no configurations at all"));
        if (auto set = handle.set_config(*first); !set) {
            return base::fail(fmt::format("set USB configuration: {}", set.error()));
        }
    }
    const auto config = handle.active_config();
    if (!config) return base::fail(fmt::format("get USB config: {}", config.error()));
    if (!*config) return base::fail(std::string("get USB config: the device is not configured"));

    const auto endpoint = first_bulk_out(**config);
    if (!endpoint) return base::fail(std::string("no bulk OUT endpoint found on USB printer"));
    constexpr std::uint8_t interface_number = 0;
    if (auto claimed = handle.claim_interface(interface_number); !claimed) {
        return base::fail(fmt::format("claim USB interface: {}", claimed.error()));
    }
    // Only interface 0 is claimed: an endpoint elsewhere cannot be written.
    if (endpoint->interface_number != interface_number) {
        return base::fail(
            fmt::format("open bulk OUT endpoint: endpoint 0x{:02x} belongs to interface {}, not {}",
                        endpoint->address, endpoint->interface_number, interface_number));
    }
    UsbPrinter printer(std::move(*device), endpoint->address, options);
    if (auto r = printer.write(init); !r)
        return base::fail(fmt::format("printer init failed: {}", r.error()));
    return printer;
}

Status UsbPrinter::write(std::span<const std::uint8_t> bytes) {
    if (options_.verbose) fmt::print(stderr, "[USB] sending {} bytes\n", bytes.size());
    while (!bytes.empty()) {
        const auto chunk = bytes.first(std::min(bytes.size(), transfer_size));
        const auto sent = device_->bulk_write(endpoint_, chunk, write_limit);
        if (!sent) return base::fail(fmt::format("USB write: {}", sent.error()));
        if (*sent == 0) return base::fail(std::string("USB write: the printer accepted no byte"));
        bytes = bytes.subspan(std::min(*sent, chunk.size()));
    }
    return {};
}

Status UsbPrinter::feed(std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        if (auto r = write(line_feed); !r) return r;
    }
    return {};
}

Status UsbPrinter::cut() {
    if (auto r = feed(options_.feed); !r) return r;
    return write(escpos_cut);
}

Status UsbPrinter::print_image_chunked(std::span<const std::uint8_t> raster, std::uint32_t width,
                                       std::uint32_t rows) {
    return escpos_raster::write_bands(raster, width, rows, [this](auto bytes) { return write(bytes); });
}

base::Result<std::vector<UsbDevice>, std::string> usb_devices(usb_backend::Backend& backend) {
    const auto devices = backend.enumerate();
    if (!devices) return base::fail(fmt::format("enumerate USB: {}", devices.error()));
    std::vector<UsbDevice> out;
    for (const auto& d : *devices) {
        out.push_back(UsbDevice{fmt::format("{:04x}", d.vendor), fmt::format("{:04x}", d.product),
                                d.device_class,
                                std::string(base::utf8::trim(d.manufacturer + " " + d.product_name))});
    }
    return out;
}

Status list_usb_printers(usb_backend::Backend& backend, std::FILE* out) {
    fmt::print(out, "USB devices (potential printers have class=07 or look like receipt printers):\n");
    fmt::print(out, "  {:<8} {:<8} {:<6} NAME\n", "VENDOR", "PRODUCT", "CLASS");
    const auto devices = usb_devices(backend);
    if (!devices) return base::fail(devices.error());
    for (const auto& d : *devices)
        fmt::print(out, "  {}    {}    {:<6} {}\n", d.vendor, d.product, d.class_, d.name);
    fmt::print(
        out, "\nTo use a printer, pass its IDs:\n  pellico --usb-vendor <VENDOR> --usb-product <PRODUCT>\n");
    return {};
}

bool is_usb_printer_present(const config::UsbConfig& ids, usb_backend::Backend& backend) {
    const auto parsed = parse_ids(ids);
    if (!parsed) return false;
    const auto devices = backend.enumerate();
    if (!devices) return false;
    return std::any_of(devices->begin(), devices->end(), [&](const usb_backend::DeviceInfo& d) {
        return d.vendor == parsed->vendor && d.product == parsed->product;
    });
}

}  // namespace pellico::usb_printer
