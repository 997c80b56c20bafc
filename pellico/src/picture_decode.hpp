#pragma once

#include <cstdint>
#include <span>

#include "base/src/result.hpp"
#include "pellico/src/img_render.hpp"

// Pictures the printer service is given as files: PNG or JPEG, recognised by
// their content. The size a header claims is checked before anything is
// allocated, so a few bytes cannot ask for gigabytes.
namespace pellico::picture_decode {

inline constexpr std::uint32_t max_side = 16384;
inline constexpr std::uint64_t max_dots = std::uint64_t{64} << 20;

// The picture as RGBA with 8 bits a channel, or the decoder's reason;
// "picture of {w}x{h} dots is too large" past the limits above.
base::Result<img_render::Image, base::Error> decode(std::span<const std::uint8_t> bytes);

// Grey of an RGBA picture laid over white paper: a transparent dot prints
// white whatever colour it hides. Luma weights 0.2126, 0.7152, 0.0722.
img_render::Image grey_over_white(const img_render::Image& rgba);

}  // namespace pellico::picture_decode
