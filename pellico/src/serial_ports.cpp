#include "pellico/src/serial_ports.hpp"

#include <memory>

#include <fmt/format.h>
#include <libserialport.h>

#include "base/src/utf8.hpp"

namespace pellico::serial_ports {
namespace {

std::string text_or_empty(const char* text) {
    return text == nullptr ? std::string() : std::string(text);
}

// The library's own text for its last failure.
std::string last_error() {
    char* message = sp_last_error_message();
    std::string text = text_or_empty(message);
    sp_free_error_message(message);
    return text;
}

PortInfo info_of(sp_port* port) {
    PortInfo info;
    info.port = text_or_empty(sp_get_port_name(port));
    switch (sp_get_port_transport(port)) {
        case SP_TRANSPORT_USB: {
            info.transport = Transport::Usb;
            int vendor = 0;
            int product = 0;
            if (sp_get_port_usb_vid_pid(port, &vendor, &product) == SP_OK) {
                info.vendor = static_cast<std::uint16_t>(vendor);
                info.product = static_cast<std::uint16_t>(product);
            }
            info.manufacturer = text_or_empty(sp_get_port_usb_manufacturer(port));
            info.product_name = text_or_empty(sp_get_port_usb_product(port));
            break;
        }
        case SP_TRANSPORT_NATIVE:
            info.transport = Transport::BuiltIn;
            break;
        case SP_TRANSPORT_BLUETOOTH:
            info.transport = Transport::Bluetooth;
            break;
    }
    return info;
}

}  // namespace

std::string description(const PortInfo& port) {
    switch (port.transport) {
        case Transport::Usb:
            return std::string(base::utf8::trim(fmt::format(
                "USB {:04x}:{:04x} {} {}", port.vendor, port.product, port.manufacturer, port.product_name)));
        case Transport::BuiltIn:
            return "inbyggd";
        case Transport::Bluetooth:
            return "Bluetooth";
        case Transport::Other:
            break;
    }
    return {};
}

base::Result<std::vector<PortInfo>, std::string> list() {
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK) return base::fail(last_error());
    const std::unique_ptr<sp_port*, void (*)(sp_port**)> owned(ports, sp_free_port_list);
    std::vector<PortInfo> found;
    for (sp_port** port = ports; *port != nullptr; ++port) found.push_back(info_of(*port));
    return found;
}

}  // namespace pellico::serial_ports
