#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/src/result.hpp"
#include "pellico/src/config.hpp"
#include "pellico/src/usb_backend.hpp"

// A USB receipt printer written with bulk transfers, always in ESC/POS, and
// the list of connected USB devices. Each job opens the printer, claims its
// interface for exclusive use and releases it when the printer is dropped.
namespace pellico::usb_printer {

using Status = base::Result<void, std::string>;

// One connected device as listed.
struct UsbDevice {
    std::string vendor;   // four lower-case hexadecimal digits
    std::string product;  // likewise
    std::uint8_t class_ = 0;
    std::string name;  // manufacturer and product strings, trimmed

    bool operator==(const UsbDevice&) const = default;
};

class UsbPrinter {
  public:
    // Finds the device with both ids, configures it when it is not, claims
    // interface 0 and initialises the printer (1B 40).
    static base::Result<UsbPrinter, std::string> open(const config::UsbConfig& ids,
                                                      const config::PrintOptions& options,
                                                      usb_backend::Backend& backend = usb_backend::system());

    // In transfers of at most 4096 bytes, each awaited (5 s at most).
    Status write(std::span<const std::uint8_t> bytes);
    // `n` single line feeds.
    Status feed(std::uint32_t n);
    // The configured feed, then ESC i.
    Status cut();
    // GS v 0 bands of the raster (rows × ceil(width / 8) bytes).
    Status print_image_chunked(std::span<const std::uint8_t> raster, std::uint32_t width, std::uint32_t rows);

  private:
    UsbPrinter(std::unique_ptr<usb_backend::Handle> device, std::uint8_t endpoint,
               const config::PrintOptions& options)
        : device_(std::move(device)), endpoint_(endpoint), options_(options) {}

    std::unique_ptr<usb_backend::Handle> device_;
    std::uint8_t endpoint_;
    config::PrintOptions options_;
};

// The connected devices in enumeration order.
base::Result<std::vector<UsbDevice>, std::string> usb_devices(
    usb_backend::Backend& backend = usb_backend::system());

// Prints the connected USB devices as a table, and how to pick one.
Status list_usb_printers(usb_backend::Backend& backend = usb_backend::system(), std::FILE* out = stdout);

// Whether a device with both ids is connected; ids that do not parse are never connected.
bool is_usb_printer_present(const config::UsbConfig& ids,
                            usb_backend::Backend& backend = usb_backend::system());

}  // namespace pellico::usb_printer
