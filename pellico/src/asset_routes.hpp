#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/src/result.hpp"
#include "pellico/src/http_router.hpp"
#include "pellico/src/task.hpp"

// The logo asset store over HTTP under `/asset/:id`: POST stores a PNG sent
// as Base64 in JSON, GET returns it, DELETE removes it. Where the state names
// a serial receipt printer, an upload of "logo" is also defined in that
// printer's NV memory, so that text receipts can print it by number.
namespace pellico::asset_routes {

// The serial receipt printer that keeps the logo in its NV memory.
struct NvLogoTarget {
    std::string port;
    std::uint32_t baud = 0;
    std::uint32_t width = 0;  // the widest logo in dots
    std::uint8_t slot = 0;    // the NV image number printing refers to
};

struct AssetState {
    std::filesystem::path asset_dir;
    std::optional<NvLogoTarget> nv_logo;  // absent on the print server
};

// The body of POST.
struct AssetUploadRequest {
    std::optional<std::string> type;  // "png" in any case
    std::string data;                 // standard Base64, white space around it allowed
};

// The answer of everything but a fetched asset.
struct AssetResponse {
    bool success = false;
    std::string message;
    std::optional<std::uint32_t> width;   // after an upload
    std::optional<std::uint32_t> height;
};

using State = std::shared_ptr<const AssetState>;

http_router::Router asset_router(State state);

asio::awaitable<http_router::Response> upload_handler(State state, http_router::Request request);
asio::awaitable<http_router::Response> fetch_handler(State state, http_router::Request request);
asio::awaitable<http_router::Response> delete_handler(State state, http_router::Request request);

// Defines the logo in the target's NV memory (initialise, then FS q with the
// one image) while holding the port; the NV image's width in dots.
asio::awaitable<base::Result<std::uint32_t, std::string>> store_logo_in_nv(NvLogoTarget target,
                                                                            std::string png);

}  // namespace pellico::asset_routes
