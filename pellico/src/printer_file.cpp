#include "pellico/src/printer_file.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/ascii.hpp"
#include "base/src/config_file.hpp"
#include "base/src/crypto.hpp"
#include "base/src/file_io.hpp"
#include "base/src/json_record.hpp"
#include "base/src/quoted.hpp"
#include "base/src/utf8.hpp"
#include "src/initial_password.hpp"

namespace pellico::printer_file {

// A present service object starts from empty texts: the named defaults stand
// in only for a missing object, not for its missing keys.
base::json::Read read_json(const base::json::Value& value, SerialService& out) {
    SerialService service;
    if (auto read = base::json::Record(value, "SerialService")
                        .field("enabled", service.enabled)
                        .field("port", service.port)
                        .field("baud", service.baud)
                        .field("ws", service.ws)
                        .field("till_http", service.till_http)
                        .field("device_type", service.device_type)
                        .finish();
        !read) {
        return read;
    }
    out = std::move(service);
    return {};
}

namespace {

using Outcome = base::Result<void, std::string>;

nlohmann::ordered_json to_json(const SerialService& s) {
    return {{"enabled", s.enabled}, {"port", s.port},           {"baud", s.baud},
            {"ws", s.ws},           {"till_http", s.till_http}, {"device_type", s.device_type}};
}

std::string trimmed(std::string_view text) {
    return std::string(base::utf8::trim(text));
}

bool same_port(std::string_view a, std::string_view b) {
    return base::ascii::equals_ignoring_case(base::utf8::trim(a), base::utf8::trim(b));
}

}  // namespace

SerialService SerialService::cleancash_default() {
    SerialService s;
    s.ws = "127.0.0.1:8765";
    return s;
}

SerialService SerialService::scanner_default() {
    SerialService s;
    s.till_http = "http://127.0.0.1:8090";
    s.device_type = "scanner";
    return s;
}

SerialService cleancash_default() {
    return SerialService::cleancash_default();
}

base::Result<PrinterFile, std::string> PrinterFile::read(const base::json::Value& value) {
    PrinterFile file;
    auto read = base::json::Record(value, "PrinterFile")
                    .field("printer", file.printer)
                    .field("usb_vendor", file.usb_vendor)
                    .field("usb_product", file.usb_product)
                    .field("net_printer", file.net_printer)
                    .field("windows_printer", file.windows_printer)
                    .field("worldline_keys", file.worldline_keys)
                    .field("worldline_width_chars", file.worldline_width_chars)
                    .field("dialect", file.dialect)
                    .field("width", file.width)
                    .field("cut", file.cut)
                    .field("feed", file.feed)
                    .field("cleancash", file.cleancash)
                    .field("scanner", file.scanner)
                    .field("password_sha256", file.password_sha256)
                    .finish();
    if (!read) return base::fail(std::move(read).error());
    return file;
}

base::Result<PrinterFile, std::string> PrinterFile::load(const std::filesystem::path& path) {
    auto value = base::read_json_file(path);
    if (!value) return base::fail(std::move(value).error().message);
    auto file = read(*value);
    if (!file) return base::fail(base::config_error(path, file.error()));
    return file;
}

nlohmann::ordered_json PrinterFile::to_json() const {
    nlohmann::ordered_json out = {
        {"printer", printer},
        {"usb_vendor", usb_vendor},
        {"usb_product", usb_product},
        {"net_printer", net_printer},
        {"windows_printer", windows_printer},
        {"worldline_keys", worldline_keys},
        {"worldline_width_chars", worldline_width_chars},
        {"dialect", dialect},
        {"width", width},
        {"cut", cut},
        {"feed", feed},
        {"cleancash", printer_file::to_json(cleancash)},
        {"scanner", printer_file::to_json(scanner)},
    };
    if (password_sha256) out["password_sha256"] = *password_sha256;
    return out;
}

std::string PrinterFile::to_json_text() const {
    return base::pretty_json(to_json());
}

Outcome PrinterFile::save(const std::filesystem::path& path) const {
    // The temporary file is created 0600 too, so the hash is never readable by others.
    auto written = base::write_file_atomic(path, to_json_text(), 0600);
    if (!written) return base::fail(std::move(written).error().message);
    return {};
}

PrinterFile PrinterFile::from_config(const config::Config& config,
                                     const std::optional<std::filesystem::path>& worldline_keys) {
    PrinterFile file;
    if (config.worldline) {
        file.printer = "worldline";
    } else if (config.windows_printer) {
        file.printer = "windows";
    } else if (config.net_printer) {
        file.printer = "network";
    } else {
        file.printer = "usb";
    }
    file.usb_vendor = config.usb.vendor;
    file.usb_product = config.usb.product;
    file.net_printer = config.net_printer.value_or("");
    file.windows_printer = config.windows_printer.value_or("");
    file.worldline_keys = worldline_keys ? base::utf8::lossy(worldline_keys->string()) : std::string();
    file.worldline_width_chars = config.worldline_width_chars;
    file.dialect = config.options.dialect == config::Dialect::StarPrnt ? "star" : "escpos";
    file.width = config.options.width;
    file.cut = config.options.cut;
    file.feed = config.options.feed;
    return file;
}

Outcome PrinterFile::apply(config::Config& config) const {
    config::Config copy = config;
    copy.net_printer.reset();
    copy.windows_printer.reset();
    copy.worldline.reset();

    if (printer == "usb") {
        copy.usb.vendor = trimmed(usb_vendor);
        copy.usb.product = trimmed(usb_product);
    } else if (printer == "network") {
        auto address = trimmed(net_printer);
        if (address.empty()) return base::fail("nätverksskrivarens adress måste anges");
        copy.net_printer = std::move(address);
    } else if (printer == "windows") {
        auto queue = trimmed(windows_printer);
        if (queue.empty()) return base::fail("skrivarköns namn måste anges");
        copy.windows_printer = std::move(queue);
    } else if (printer == "worldline") {
        const auto keys = trimmed(worldline_keys);
        if (keys.empty()) return base::fail("sökvägen till Worldline-nycklarna måste anges");
        auto terminal = samport::SamportConfig::load(keys, std::nullopt);
        if (!terminal) return base::fail(std::move(terminal).error());
        copy.worldline = std::move(terminal).value();
        if (worldline_width_chars != 0) copy.worldline_width_chars = worldline_width_chars;
    } else {
        return base::fail(
            fmt::format("okänd skrivare {} - usb, network, windows eller worldline", base::quoted(printer)));
    }

    if (dialect.empty() || dialect == "escpos") {
        copy.options.dialect = config::Dialect::EscPos;
    } else if (dialect == "star") {
        copy.options.dialect = config::Dialect::StarPrnt;
    } else {
        return base::fail(fmt::format("okänd dialekt {} - escpos eller star", base::quoted(dialect)));
    }

    if (width != 0) copy.options.width = width;
    copy.options.cut = cut;
    copy.options.feed = feed;
    config = std::move(copy);
    return {};
}

Outcome PrinterFile::check_services() const {
    if (cleancash.enabled && base::utf8::is_blank(cleancash.port)) {
        return base::fail("CleanCash: serieporten måste anges");
    }
    if (cleancash.enabled && cleancash.ws.find(':') == std::string::npos) {
        return base::fail("CleanCash: WebSocket-adressen ska ha en port, t.ex. 127.0.0.1:8765");
    }
    if (scanner.enabled && base::utf8::is_blank(scanner.port))
        return base::fail("Skanner: serieporten måste anges");
    if (scanner.enabled && !scanner.till_http.starts_with("http")) {
        return base::fail("Skanner: kassans adress ska börja med http://");
    }
    if (cleancash.enabled && scanner.enabled && same_port(cleancash.port, scanner.port)) {
        return base::fail("CleanCash och skannern kan inte använda samma serieport");
    }
    for (const auto& [service, label] :
         {std::pair{&cleancash, "CleanCash"}, std::pair{&scanner, "Skanner"}}) {
        if (service->enabled && service->baud == 0)
            return base::fail(fmt::format("{}: hastigheten måste anges", label));
    }
    return {};
}

bool PrinterFile::password_matches(std::string_view password, std::string_view default_password) const {
    if (!password_sha256 && default_password.empty()) return false;
    const std::string expected = password_sha256 ? *password_sha256 : base::sha256_hex(default_password);
    return base::same_secret(expected, base::sha256_hex(password));
}

std::string_view default_setup_password() {
    return tovarn::initial_password::installed();
}

}  // namespace pellico::printer_file
