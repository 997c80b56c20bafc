#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "base/src/result.hpp"
#include "pellico/src/img_render.hpp"

// Pictures the printer service is given as files: PNG or JPEG, recognised by
// their content. The size a header claims is checked before anything is
// allocated, so a few bytes cannot ask for gigabytes; a PNG is inflated only
// as far as the rows its header claims, however much compressed data follows
// them; and at most `decoding_places` pictures are held decoded at once
// across the service.
namespace pellico::picture_decode {

// The largest picture taken, in dots: seven times the widest paper across,
// and a long receipt down.
inline constexpr std::uint32_t max_width = 4096;
inline constexpr std::uint32_t max_height = 16384;
// And in the bytes its dots take decoded, a byte for each of its channels:
// the largest picture in grey, or a square of 4096 dots in colour with
// transparency. A few hundred kilobytes of PNG can claim far more.
inline constexpr std::uint64_t max_decoded_bytes = std::uint64_t{64} << 20;
// A decode beyond this many waits for one to end.
inline constexpr std::ptrdiff_t decoding_places = 2;

// A decoded picture. Its dots stay in the decoder's own buffer, in the
// picture's own channels (grey, grey and alpha, RGB or RGBA), and while it
// lives it holds one of the decoding places. Move only.
class Picture {
  public:
    // The pixels go back to the decoder that made them.
    struct Free {
        void (*release)(void*);
        void operator()(std::uint8_t* pixels) const { release(pixels); }
    };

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

    Picture() = default;

    // Declared first, so the pixels are freed before the place is given back.
    Place place_;
    std::unique_ptr<std::uint8_t, Free> pixels_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    int channels_ = 0;
};

struct Size {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    int channels = 1;  // bytes a dot once decoded

    std::uint64_t decoded_bytes() const { return width * height * static_cast<std::uint64_t>(channels); }
};

// The size and channels the picture's header claims, read without decoding
// anything; the decoder's reason when there is no header it knows. (A PNG's
// transparency chunk may add a channel: decode counts the bytes again before
// it allocates them.)
base::Result<Size, base::Error> declared_size(std::span<const std::uint8_t> bytes);

// Whether a picture of that size is taken (not larger than the limits above).
bool fits(Size size);

// "picture of {w}x{h} dots is too large", and for the bytes "picture of
// {w}x{h} dots in {c} channels is too large ({} bytes decoded, at most {})".
base::Error too_large(Size size);

// The decoded picture (8 bits a channel), or the decoder's reason;
// `too_large` when its header claims more than `fits`. Waits while every
// decoding place is held.
base::Result<Picture, base::Error> decode(std::span<const std::uint8_t> bytes);

// Grey of a picture laid over white paper: a transparent dot prints white
// whatever colour it hides. Luma weights 0.2126, 0.7152, 0.0722.
img_render::Image grey_over_white(img_render::ImageView picture);

}  // namespace pellico::picture_decode
