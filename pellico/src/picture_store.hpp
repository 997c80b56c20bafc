#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/src/result.hpp"
#include "pellico/src/img_render.hpp"

// Pictures from the asset folder as the renderer draws them, kept across print
// jobs: a shop prints its logo on every receipt, and decoding and resampling
// it each time cost more than drawing the rest of the receipt. The file is
// still read for every job, and a kept picture used only for the very same
// bytes, so a logo replaced between two receipts prints on the second.
namespace pellico::picture_store {

using Grey = std::shared_ptr<const img_render::Image>;

struct Failure {
    bool decoding = false;  // read, but not a picture the decoder takes
    std::string message;
};

// The file's picture as grey over white (1 byte a dot).
base::Result<Grey, Failure> grey_picture(const std::filesystem::path& path);

// The grey picture resampled with the Lanczos filter to width × height, or
// null when that is too large to hold whole (it is then drawn a band at a time).
Grey resampled(const Grey& picture, std::uint32_t width, std::uint32_t height);

}  // namespace pellico::picture_store
