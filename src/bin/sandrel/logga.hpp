#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/src/result.hpp"
#include "src/data_paths.hpp"
#include "src/http_util.hpp"
#include "src/receipt_logo.hpp"
#include "src/tcp.hpp"

// The receipt logo page: the logo settings in receipt_logo.json, and the
// picture itself, which the printer service keeps under the settings' asset id.
namespace sandrel::logga {

// How long one call to the printer service may take.
inline constexpr std::chrono::milliseconds kPrinterTimeout = std::chrono::seconds(5);

// Claims GET and POST /logo, POST /logo/image and GET of every target that
// begins with /logo/preview.
bool route(const tovarn::tcp::Socket& connection, tovarn::http_util::BufferedReader& reader,
           const tovarn::http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths);

// The printer service's base URL from printer_service.json, or "kunde inte
// läsa skrivartjänstens adress: " and the loader's message.
base::Result<std::string, std::string> printer_base_url(const std::filesystem::path& printer_service_path);

// Why the printer service gave no picture or took none: the status that
// answers it and the message.
struct PictureError {
    std::uint16_t status;  // 400 or 413 for a picture it refused, 404 when none is stored, else 502
    std::string message;
};

// Sends the Base64 picture, unchecked, to {base_url}/asset/{asset_id}; the
// printer service's answer object (an unreadable 2xx answer becomes success
// false), or why it was not stored.
base::Result<nlohmann::ordered_json, PictureError> upload_asset(
    std::string_view base_url, std::string_view asset_id, std::string_view base64_png,
    std::chrono::milliseconds timeout = kPrinterTimeout);

// Whether the printer service holds the picture: "stored" true, false (it
// answered 404) or null, and "printer_error" null or why asking failed.
nlohmann::ordered_json picture_stored(std::string_view base_url, std::string_view asset_id,
                                      std::chrono::milliseconds timeout = kPrinterTimeout);

// The stored picture's bytes.
base::Result<std::string, PictureError> fetch_picture(std::string_view base_url, std::string_view asset_id,
                                                      std::chrono::milliseconds timeout = kPrinterTimeout);

// The settings as the file and the answers hold them.
nlohmann::ordered_json settings_to_json(const tovarn::receipt_logo::ReceiptLogoConfig& settings);

// Replaces the file with the value pretty-printed, so that the till sees the
// old settings or the new ones whole.
base::Result<void, std::string> write_json_atomically(const std::filesystem::path& path,
                                                      const nlohmann::ordered_json& value);

}  // namespace sandrel::logga
