#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "base/src/result.hpp"
#include "pellico/src/img_render.hpp"

// Pictures the printer service is given as files: PNG or JPEG, recognised by
// their content. The size a header claims is checked before anything is
// allocated, so a few bytes cannot ask for gigabytes; and at most
// `decoding_places` pictures are held decoded at once across the service.
namespace pellico::picture_decode {

inline constexpr std::uint32_t max_side = 16384;
inline constexpr std::uint64_t max_dots = std::uint64_t{64} << 20;
// A picture of `max_dots` can take a few hundred megabytes while it is
// decoded; a decode beyond this many waits for one to end.
inline constexpr std::ptrdiff_t decoding_places = 2;

// A decoded picture. Its dots stay in the decoder's own buffer, in the
// picture's own channels (grey, grey and alpha, RGB or RGBA), and while it
// lives it holds one of the decoding places. Move only.
class Picture {
  public:
    img_render::ImageView view() const { return {width_, height_, channels_, pixels_.get()}; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

  private:
    friend base::Result<Picture, base::Error> decode(std::span<const std::uint8_t> bytes);

    // One of the decoding places, taken (waiting if need be) when made and
    // given back when it goes.
    class Place {
      public:
        Place();
        Place(Place&& other) noexcept : held_(std::exchange(other.held_, false)) {}
        Place& operator=(Place&& other) noexcept {
            std::swap(held_, other.held_);
            return *this;
        }
        ~Place();

      private:
        bool held_ = true;
    };
    struct Free {
        void operator()(std::uint8_t* pixels) const;
    };

    Picture() = default;

    // Declared first, so the pixels are freed before the place is given back.
    Place place_;
    std::unique_ptr<std::uint8_t, Free> pixels_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    int channels_ = 0;
};

// The decoded picture, or the decoder's reason; "picture of {w}x{h} dots is
// too large" past the limits above. Waits while every decoding place is held.
base::Result<Picture, base::Error> decode(std::span<const std::uint8_t> bytes);

// Grey of a picture laid over white paper: a transparent dot prints white
// whatever colour it hides. Luma weights 0.2126, 0.7152, 0.0722.
img_render::Image grey_over_white(img_render::ImageView picture);

}  // namespace pellico::picture_decode
