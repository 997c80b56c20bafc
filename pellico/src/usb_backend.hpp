#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/src/result.hpp"

// The few USB host operations a receipt printer needs, behind an interface of
// our own: the system's USB library in the program, a scripted fake in tests
// (no device is present there). Errors are the library's texts.
namespace pellico::usb_backend {

struct Endpoint {
    std::uint8_t address = 0;  // direction bit included
    bool out = false;
    bool bulk = false;
};

// One alternate setting of an interface.
struct AltSetting {
    std::uint8_t interface_number = 0;
    std::vector<Endpoint> endpoints;
};

// A configuration: its interfaces, each with all its alternate settings, in descriptor order.
struct ConfigDescriptor {
    std::uint8_t value = 0;
    std::vector<std::vector<AltSetting>> interfaces;
};

// A device as enumerated. A missing string is empty.
struct DeviceInfo {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::uint8_t device_class = 0;
    std::string manufacturer;
    std::string product_name;
    std::uint32_t id = 0;  // the backend's own name of the device, for open
};

// An open device. Dropping it releases what it claimed and closes the device.
class Handle {
  public:
    virtual ~Handle() = default;
    // None when the device is not configured.
    virtual base::Result<std::optional<ConfigDescriptor>, std::string> active_config() = 0;
    // The value of the first configuration the device describes; none when it describes none.
    virtual std::optional<std::uint8_t> first_config_value() = 0;
    virtual base::Result<void, std::string> set_config(std::uint8_t value) = 0;
    virtual base::Result<void, std::string> claim_interface(std::uint8_t number) = 0;
    // One bulk transfer; the bytes that went out, or the error (also after a time-out).
    virtual base::Result<std::size_t, std::string> bulk_write(std::uint8_t endpoint,
                                                              std::span<const std::uint8_t> bytes,
                                                              std::chrono::milliseconds limit) = 0;
};

class Backend {
  public:
    virtual ~Backend() = default;
    // The connected devices in enumeration order; those that cannot be read are left out.
    virtual base::Result<std::vector<DeviceInfo>, std::string> enumerate() = 0;
    virtual base::Result<std::unique_ptr<Handle>, std::string> open(const DeviceInfo& device) = 0;
};

// The system's USB host access, set up on first use.
Backend& system();

}  // namespace pellico::usb_backend
