#include "pellico/src/usb_backend.hpp"

#include <mutex>

#include <libusb.h>

namespace pellico::usb_backend {
namespace {

std::string usb_text(int code) {
    return libusb_strerror(code);
}

// Bus and address: unique among the devices connected at one time.
std::uint32_t device_id(libusb_device* device) {
    return std::uint32_t{libusb_get_bus_number(device)} << 8 | libusb_get_device_address(device);
}

class DeviceList {
  public:
    explicit DeviceList(libusb_context* context) : count_(libusb_get_device_list(context, &list_)) {}
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    ~DeviceList() {
        if (count_ >= 0) libusb_free_device_list(list_, 1);
    }
    ssize_t count() const { return count_; }
    libusb_device* operator[](ssize_t i) const { return list_[i]; }

  private:
    libusb_device** list_ = nullptr;
    ssize_t count_;
};

std::string string_descriptor(libusb_device_handle* handle, std::uint8_t index) {
    if (handle == nullptr || index == 0) return {};
    unsigned char text[256] = {};
    const int n = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
    return n > 0 ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n))
                 : std::string();
}

ConfigDescriptor to_config(const libusb_config_descriptor& c) {
    ConfigDescriptor out;
    out.value = c.bConfigurationValue;
    for (int i = 0; i < c.bNumInterfaces; ++i) {
        const libusb_interface& interface = c.interface[i];
        std::vector<AltSetting> settings;
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor& d = interface.altsetting[a];
            AltSetting setting;
            setting.interface_number = d.bInterfaceNumber;
            for (int e = 0; e < d.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = d.endpoint[e];
                setting.endpoints.push_back(
                    Endpoint{ep.bEndpointAddress,
                             (ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_OUT,
                             (ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK});
            }
            settings.push_back(std::move(setting));
        }
        out.interfaces.push_back(std::move(settings));
    }
    return out;
}

class LibusbHandle : public Handle {
  public:
    LibusbHandle(libusb_device* device, libusb_device_handle* handle) : device_(device), handle_(handle) {
        libusb_ref_device(device_);
        // A printer bound to the kernel's printer driver is taken over for the job and given back after it.
        libusb_set_auto_detach_kernel_driver(handle_, 1);
    }
    ~LibusbHandle() override {
        for (const int number : claimed_) libusb_release_interface(handle_, number);
        libusb_close(handle_);
        libusb_unref_device(device_);
    }

    base::Result<std::optional<ConfigDescriptor>, std::string> active_config() override {
        libusb_config_descriptor* config = nullptr;
        const int rc = libusb_get_active_config_descriptor(device_, &config);
        if (rc == LIBUSB_ERROR_NOT_FOUND) return std::optional<ConfigDescriptor>();
        if (rc != 0) return base::fail(usb_text(rc));
        auto out = to_config(*config);
        libusb_free_config_descriptor(config);
        return std::optional<ConfigDescriptor>(std::move(out));
    }

    std::optional<std::uint8_t> first_config_value() override {
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_config_descriptor(device_, 0, &config) != 0) return std::nullopt;
        const std::uint8_t value = config->bConfigurationValue;
        libusb_free_config_descriptor(config);
        return value;
    }

    base::Result<void, std::string> set_config(std::uint8_t value) override {
        if (const int rc = libusb_set_configuration(handle_, value); rc != 0) return base::fail(usb_text(rc));
        return {};
    }

    base::Result<void, std::string> claim_interface(std::uint8_t number) override {
        if (const int rc = libusb_claim_interface(handle_, number); rc != 0) return base::fail(usb_text(rc));
        claimed_.push_back(number);
        return {};
    }

    base::Result<std::size_t, std::string> bulk_write(std::uint8_t endpoint,
                                                      std::span<const std::uint8_t> bytes,
                                                      std::chrono::milliseconds limit) override {
        int sent = 0;
        // libusb takes a mutable buffer for both directions; an OUT transfer only reads it.
        const int rc =
            libusb_bulk_transfer(handle_, endpoint, const_cast<unsigned char*>(bytes.data()),
                                 static_cast<int>(bytes.size()), &sent, static_cast<unsigned>(limit.count()));
        if (rc != 0) return base::fail(usb_text(rc));
        return static_cast<std::size_t>(sent);
    }

  private:
    libusb_device* device_;
    libusb_device_handle* handle_;
    std::vector<int> claimed_;
};

class LibusbBackend : public Backend {
  public:
    ~LibusbBackend() override {
        if (context_ != nullptr) libusb_exit(context_);
    }

    base::Result<std::vector<DeviceInfo>, std::string> enumerate() override {
        auto context = this->context();
        if (!context) return base::fail(context.error());
        DeviceList list(*context);
        if (list.count() < 0) return base::fail(usb_text(static_cast<int>(list.count())));
        std::vector<DeviceInfo> out;
        for (ssize_t i = 0; i < list.count(); ++i) {
            libusb_device_descriptor d{};
            if (libusb_get_device_descriptor(list[i], &d) != 0) continue;
            DeviceInfo info;
            info.vendor = d.idVendor;
            info.product = d.idProduct;
            info.device_class = d.bDeviceClass;
            info.id = device_id(list[i]);
            // The strings need the device open; one we may not open lists without them.
            libusb_device_handle* handle = nullptr;
            if (libusb_open(list[i], &handle) == 0) {
                info.manufacturer = string_descriptor(handle, d.iManufacturer);
                info.product_name = string_descriptor(handle, d.iProduct);
                libusb_close(handle);
            }
            out.push_back(std::move(info));
        }
        return out;
    }

    base::Result<std::unique_ptr<Handle>, std::string> open(const DeviceInfo& device) override {
        auto context = this->context();
        if (!context) return base::fail(context.error());
        DeviceList list(*context);
        if (list.count() < 0) return base::fail(usb_text(static_cast<int>(list.count())));
        for (ssize_t i = 0; i < list.count(); ++i) {
            if (device_id(list[i]) != device.id) continue;
            libusb_device_handle* handle = nullptr;
            if (const int rc = libusb_open(list[i], &handle); rc != 0) return base::fail(usb_text(rc));
            return std::unique_ptr<Handle>(std::make_unique<LibusbHandle>(list[i], handle));
        }
        return base::fail(usb_text(LIBUSB_ERROR_NO_DEVICE));
    }

  private:
    base::Result<libusb_context*, std::string> context() {
        const std::lock_guard lock(mutex_);
        if (context_ == nullptr) {
            if (const int rc = libusb_init(&context_); rc != 0) {
                context_ = nullptr;
                return base::fail(usb_text(rc));
            }
        }
        return context_;
    }

    std::mutex mutex_;
    libusb_context* context_ = nullptr;
};

}  // namespace

Backend& system() {
    static LibusbBackend backend;
    return backend;
}

}  // namespace pellico::usb_backend
