#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pellico/src/usb_backend.hpp"

namespace testing_support {

// A scripted USB host: the devices it lists, how their opening goes, and
// every byte written to them, for tests on machines without USB printers.
class FakeUsb : public pellico::usb_backend::Backend {
  public:
    struct Device {
        pellico::usb_backend::DeviceInfo info;
        std::optional<pellico::usb_backend::ConfigDescriptor> active;  // none: not configured
        std::vector<pellico::usb_backend::ConfigDescriptor> configs;   // what it describes
        std::string open_error;                                        // refuse opening with this text
        std::string claim_error;                                       // refuse claiming with this text
        std::string write_error;                                       // refuse every transfer with this text
    };

    // What happened, in order: "open", "set_config N", "claim N", "write EP n", "close".
    std::vector<std::string> log;
    // Every byte of every successful transfer.
    std::string written;
    std::vector<Device> devices;
    std::string enumerate_error;

    // A printer with one bulk OUT endpoint 0x01 on interface 0, configured.
    static Device printer(std::uint16_t vendor, std::uint16_t product) {
        Device d;
        d.info = {vendor, product, 7, "  Kvitto AB", "TM-80  ", 0};
        d.active = config_with({{0, {{0x81, false, true}, {0x01, true, true}}}});
        d.configs = {*d.active};
        return d;
    }

    // A configuration of single-setting interfaces.
    static pellico::usb_backend::ConfigDescriptor config_with(
        std::vector<pellico::usb_backend::AltSetting> interfaces) {
        pellico::usb_backend::ConfigDescriptor c;
        c.value = 1;
        for (auto& i : interfaces) c.interfaces.push_back({std::move(i)});
        return c;
    }

    base::Result<std::vector<pellico::usb_backend::DeviceInfo>, std::string> enumerate() override {
        if (!enumerate_error.empty()) return base::fail(enumerate_error);
        std::vector<pellico::usb_backend::DeviceInfo> out;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            out.push_back(devices[i].info);
            out.back().id = static_cast<std::uint32_t>(i);
        }
        return out;
    }

    base::Result<std::unique_ptr<pellico::usb_backend::Handle>, std::string> open(
        const pellico::usb_backend::DeviceInfo& info) override {
        Device& d = devices.at(info.id);
        if (!d.open_error.empty()) return base::fail(d.open_error);
        log.push_back("open");
        return std::unique_ptr<pellico::usb_backend::Handle>(std::make_unique<FakeHandle>(*this, d));
    }

  private:
    class FakeHandle : public pellico::usb_backend::Handle {
      public:
        FakeHandle(FakeUsb& usb, Device& device) : usb_(usb), device_(device) {}
        ~FakeHandle() override { usb_.log.push_back("close"); }

        base::Result<std::optional<pellico::usb_backend::ConfigDescriptor>, std::string> active_config()
            override {
            return device_.active;
        }
        std::optional<std::uint8_t> first_config_value() override {
            if (device_.configs.empty()) return std::nullopt;
            return device_.configs.front().value;
        }
        base::Result<void, std::string> set_config(std::uint8_t value) override {
            usb_.log.push_back("set_config " + std::to_string(value));
            for (const auto& c : device_.configs) {
                if (c.value == value) device_.active = c;
            }
            return {};
        }
        base::Result<void, std::string> claim_interface(std::uint8_t number) override {
            if (!device_.claim_error.empty()) return base::fail(device_.claim_error);
            usb_.log.push_back("claim " + std::to_string(number));
            return {};
        }
        base::Result<std::size_t, std::string> bulk_write(std::uint8_t endpoint,
                                                          std::span<const std::uint8_t> bytes,
                                                          std::chrono::milliseconds) override {
            if (!device_.write_error.empty()) return base::fail(device_.write_error);
            usb_.log.push_back("write " + std::to_string(endpoint) + " " + std::to_string(bytes.size()));
            usb_.written.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            return bytes.size();
        }

      private:
        FakeUsb& usb_;
        Device& device_;
    };
};

}  // namespace testing_support
