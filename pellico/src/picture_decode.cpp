#include "pellico/src/picture_decode.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <semaphore>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <png.h>
#include <stb_image.h>

namespace pellico::picture_decode {

namespace {

// What libpng may allocate for one ancillary chunk (a colour profile, a
// compressed text): more than any receipt picture carries.
constexpr png_alloc_size_t chunk_limit = 1 << 20;

std::counting_semaphore<decoding_places>& places() {
    static std::counting_semaphore<decoding_places> free_places(decoding_places);
    return free_places;
}

std::uint64_t be32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint64_t{bytes[at]} << 24 | std::uint64_t{bytes[at + 1]} << 16 | std::uint64_t{bytes[at + 2]} << 8 |
           std::uint64_t{bytes[at + 3]};
}

bool is_png(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
}

// The size in a PNG's header chunk, which always comes first: the signature,
// the chunk length and "IHDR", then width and height as big-endian 32 bits,
// bit depth and colour type. Decoded, a dot takes a byte a channel: grey,
// grey and alpha, RGB (also from a palette) or RGBA.
std::optional<Size> png_size(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t start[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                             0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    if (bytes.size() < 24 || !std::equal(std::begin(start), std::end(start), bytes.begin())) return std::nullopt;
    int channels = 1;
    if (bytes.size() > 25) {
        switch (bytes[25]) {
            case 2:
            case 3:
                channels = 3;
                break;
            case 4:
                channels = 2;
                break;
            case 6:
                channels = 4;
                break;
            default:
                break;
        }
    }
    return Size{be32(bytes, 16), be32(bytes, 20), channels};
}

// stb leaves its reason empty for some broken streams; a refusal still says why.
base::Error decoder_refusal() {
    const char* reason = stbi_failure_reason();
    return base::Error{reason != nullptr && *reason != '\0' ? reason : "the picture data is damaged"};
}

// One PNG being read by libpng from memory. libpng reports an error by a
// jump back into the function that set it up (`read_header`, `read_rows`):
// those hold nothing that needs a destructor, and everything they fill in
// lives here, in the caller's frame.
struct PngRead {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;
    std::size_t row_bytes = 0;
    char message[200] = {};

    ~PngRead() { png_destroy_read_struct(&png, &info, nullptr); }
};

void png_failed(png_structp png, png_const_charp text) {
    auto* read = static_cast<PngRead*>(png_get_error_ptr(png));
    std::snprintf(read->message, sizeof read->message, "%s", text);
    png_longjmp(png, 1);
}

void png_warned(png_structp, png_const_charp) {}

void png_bytes(png_structp png, png_bytep out, png_size_t length) {
    auto* read = static_cast<PngRead*>(png_get_io_ptr(png));
    if (read->bytes.size() - read->at < length) png_error(png, "the picture data is damaged");  // it ends early
    std::memcpy(out, read->bytes.data() + read->at, length);
    read->at += length;
}

// Reads the chunks before the pixels and sets the picture up as 8-bit grey,
// grey and alpha, RGB or RGBA, as its own colours need.
bool read_header(PngRead& read) {
    if (setjmp(png_jmpbuf(read.png))) return false;
    png_set_read_fn(read.png, &read, png_bytes);
    png_set_chunk_malloc_max(read.png, chunk_limit);
    // A damaged check sum costs a picture no more than a wrong dot or two.
    png_set_crc_action(read.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_read_info(read.png, read.info);
    const auto colour = png_get_color_type(read.png, read.info);
    png_set_strip_16(read.png);  // the high byte, as every 8-bit reader takes it
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(read.png);
    if (colour == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(read.png, read.info) < 8)
        png_set_expand_gray_1_2_4_to_8(read.png);
    if (png_get_valid(read.png, read.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(read.png);
    png_set_interlace_handling(read.png);
    png_read_update_info(read.png, read.info);
    read.width = png_get_image_width(read.png, read.info);
    read.height = png_get_image_height(read.png, read.info);
    read.channels = png_get_channels(read.png, read.info);
    read.row_bytes = png_get_rowbytes(read.png, read.info);
    return true;
}

// Inflates exactly the rows the header claims; compressed data beyond them
// is never looked at.
bool read_rows(PngRead& read, png_bytepp rows) {
    if (setjmp(png_jmpbuf(read.png))) return false;
    png_read_image(read.png, rows);
    return true;
}

}  // namespace

Picture::Place::Place() {
    places().acquire();
}

Picture::Place::~Place() {
    if (held_) places().release();
}

base::Result<Size, base::Error> declared_size(std::span<const std::uint8_t> bytes) {
    if (is_png(bytes)) {
        if (const auto size = png_size(bytes)) return *size;
        return base::fail(base::Error{"not a PNG (no IHDR chunk)"});
    }
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return base::fail(base::Error{"file too large"});
    int width = 0;
    int height = 0;
    int channels = 0;
    if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels))
        return base::fail(decoder_refusal());
    return Size{static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), channels};
}

namespace {

bool fits_dots(Size size) {
    return size.width <= max_width && size.height <= max_height;
}

}  // namespace

bool fits(Size size) {
    return fits_dots(size) && size.decoded_bytes() <= max_decoded_bytes;
}

base::Error too_large(Size size) {
    if (!fits_dots(size))
        return base::Error{fmt::format("picture of {}x{} dots is too large", size.width, size.height)};
    return base::Error{
        fmt::format("picture of {}x{} dots in {} channels is too large ({} bytes decoded, at most {})",
                    size.width, size.height, size.channels, size.decoded_bytes(), max_decoded_bytes)};
}

namespace {

// Dots in the decoder's own buffer, before they become a Picture.
struct Decoded {
    std::unique_ptr<std::uint8_t, Picture::Free> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;
};

base::Result<Decoded, base::Error> decode_png(std::span<const std::uint8_t> bytes) {
    PngRead read;
    read.bytes = bytes;
    read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, png_failed, png_warned);
    if (read.png != nullptr) read.info = png_create_info_struct(read.png);
    if (read.png == nullptr || read.info == nullptr) return base::fail(base::Error{"out of memory"});
    if (!read_header(read)) return base::fail(base::Error{read.message});
    if (read.width == 0 || read.height == 0 || read.channels < 1 || read.channels > 4 ||
        read.row_bytes != std::size_t{read.width} * static_cast<std::size_t>(read.channels))
        return base::fail(base::Error{"the picture data is damaged"});
    // Its transparency may have added a channel to what the header claimed.
    if (const Size size{read.width, read.height, read.channels}; !fits(size))
        return base::fail(too_large(size));
    Decoded decoded{{static_cast<std::uint8_t*>(std::malloc(read.row_bytes * read.height)), Picture::Free{std::free}},
                    read.width, read.height, read.channels};
    if (!decoded.pixels) return base::fail(base::Error{"out of memory"});
    std::vector<png_bytep> rows(read.height);
    for (std::uint32_t y = 0; y < read.height; ++y) rows[y] = decoded.pixels.get() + std::size_t{y} * read.row_bytes;
    if (!read_rows(read, rows.data())) return base::fail(base::Error{read.message});
    return decoded;
}

base::Result<Decoded, base::Error> decode_other(std::span<const std::uint8_t> bytes) {
    int width = 0;
    int height = 0;
    int channels = 0;
    // The picture's own channels: a grey picture takes a quarter of RGBA.
    Decoded decoded{{stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 0),
                     Picture::Free{stbi_image_free}}};
    if (!decoded.pixels) return base::fail(decoder_refusal());
    // stb takes some headers of no dots or odd channels as read.
    if (width <= 0 || height <= 0 || channels < 1 || channels > 4)
        return base::fail(base::Error{"the picture data is damaged"});
    decoded.width = static_cast<std::uint32_t>(width);
    decoded.height = static_cast<std::uint32_t>(height);
    decoded.channels = channels;
    return decoded;
}

}  // namespace

base::Result<Picture, base::Error> decode(std::span<const std::uint8_t> bytes) {
    const auto size = declared_size(bytes);
    if (!size) return base::fail(size.error());
    if (!fits(*size)) return base::fail(too_large(*size));
    // The decoding place is taken here, before any dot is allocated.
    Picture picture;
    auto decoded = is_png(bytes) ? decode_png(bytes) : decode_other(bytes);
    if (!decoded) return base::fail(std::move(decoded).error());
    picture.pixels_ = std::move(decoded->pixels);
    picture.width_ = decoded->width;
    picture.height_ = decoded->height;
    picture.channels_ = decoded->channels;
    return picture;
}

img_render::Image grey_over_white(img_render::ImageView picture) {
    img_render::Image grey{picture.width, picture.height, 1, {}};
    const std::size_t dots = static_cast<std::size_t>(picture.width) * picture.height;
    grey.pixels.resize(dots);
    for (std::size_t i = 0; i < dots; ++i) {
        std::uint8_t p[4];
        img_render::dot_rgba(picture, i, p);
        const double alpha = p[3] / 255.0;
        const auto over_white = [&](std::uint8_t c) { return c * alpha + 255.0 * (1.0 - alpha); };
        const double y = 0.2126 * over_white(p[0]) + 0.7152 * over_white(p[1]) + 0.0722 * over_white(p[2]);
        grey.pixels[i] = static_cast<std::uint8_t>(std::round(std::clamp(y, 0.0, 255.0)));
    }
    return grey;
}

}  // namespace pellico::picture_decode
