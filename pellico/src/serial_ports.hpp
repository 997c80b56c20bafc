#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/src/result.hpp"

// The machine's serial ports as the setup page offers them: each with a short
// description of what kind of port it is.
namespace pellico::serial_ports {

enum class Transport { Usb, BuiltIn, Bluetooth, Other };

struct PortInfo {
    std::string port;  // as the system names it: "/dev/ttyUSB0"
    Transport transport = Transport::Other;
    std::uint16_t vendor = 0;   // USB ports only
    std::uint16_t product = 0;  // USB ports only
    std::string manufacturer;   // USB ports only; empty when the device has none
    std::string product_name;   // USB ports only; likewise
};

// "USB 1a86:7523 maker product" (trimmed), "inbyggd", "Bluetooth" or empty.
std::string description(const PortInfo& port);

// The ports in the order the system lists them. Failure: the library's text.
base::Result<std::vector<PortInfo>, std::string> list();

}  // namespace pellico::serial_ports
