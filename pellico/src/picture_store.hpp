#pragma once

#include <cstdint>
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

// The picture a file's bytes hold as grey over white (1 byte a dot), or why
// the decoder does not take them.
base::Result<Grey, base::Error> grey_picture(std::string bytes);

// The grey picture resampled with the Lanczos filter to width × height, or
// null when that is too large to hold whole (it is then drawn a band at a time).
Grey resampled(const Grey& picture, std::uint32_t width, std::uint32_t height);

}  // namespace pellico::picture_store
