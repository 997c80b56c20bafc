#include "pellico/src/picture_decode.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <semaphore>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <stb_image.h>

namespace pellico::picture_decode {

namespace {

std::counting_semaphore<decoding_places>& places() {
    static std::counting_semaphore<decoding_places> free_places(decoding_places);
    return free_places;
}

// The size in a PNG's header chunk, which always comes first: the signature,
// the chunk length and "IHDR", then width and height as big-endian 32 bits.
std::optional<std::pair<std::uint64_t, std::uint64_t>> png_size(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t start[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                             0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    if (bytes.size() < 24 || !std::equal(std::begin(start), std::end(start), bytes.begin()))
        return std::nullopt;
    const auto be32 = [&](std::size_t at) {
        return std::uint64_t{bytes[at]} << 24 | std::uint64_t{bytes[at + 1]} << 16 |
               std::uint64_t{bytes[at + 2]} << 8 | std::uint64_t{bytes[at + 3]};
    };
    return std::pair{be32(16), be32(20)};
}

// True when every chunk of a PNG fits in the bytes there are. stb trusts a
// chunk's stated length and grows its buffer to match, so a few damaged bytes
// could otherwise cost a gigabyte before the missing data is noticed.
bool png_chunks_fit(std::span<const std::uint8_t> bytes) {
    std::size_t at = 8;  // past the signature
    while (bytes.size() - at >= 8) {
        const std::uint64_t length = std::uint64_t{bytes[at]} << 24 | std::uint64_t{bytes[at + 1]} << 16 |
                                     std::uint64_t{bytes[at + 2]} << 8 | std::uint64_t{bytes[at + 3]};
        const bool end = std::equal(bytes.begin() + at + 4, bytes.begin() + at + 8, "IEND");
        // Length, type, data and the check sum.
        if (length + 12 > bytes.size() - at) return false;
        if (end) return true;
        at += 12 + length;
    }
    return true;  // what is left is too short to claim anything
}

// stb leaves its reason empty for some broken streams; a refusal still says why.
base::Error decoder_refusal() {
    const char* reason = stbi_failure_reason();
    return base::Error{reason != nullptr && *reason != '\0' ? reason : "the picture data is damaged"};
}

}  // namespace

Picture::Place::Place() {
    places().acquire();
}

Picture::Place::~Place() {
    if (held_) places().release();
}

void Picture::Free::operator()(std::uint8_t* pixels) const {
    stbi_image_free(pixels);
}

base::Result<Picture, base::Error> decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return base::fail(base::Error{"file too large"});
    const int length = static_cast<int>(bytes.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    const auto claimed = png_size(bytes);
    if (claimed) {
        // stb refuses some huge PNG headers with its own vaguer reasons; the
        // size the header claims is what the message should name.
        std::tie(w, h) = *claimed;
    } else {
        if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &channels))
            return base::fail(decoder_refusal());
        w = static_cast<std::uint64_t>(width);
        h = static_cast<std::uint64_t>(height);
    }
    if (w > max_side || h > max_side || w * h > max_dots)
        return base::fail(base::Error{fmt::format("picture of {}x{} dots is too large", w, h)});
    if (claimed && !png_chunks_fit(bytes)) return base::fail(base::Error{"the picture data is damaged"});
    Picture picture;
    // The picture's own channels: a grey picture takes a quarter of RGBA.
    picture.pixels_.reset(stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 0));
    if (!picture.pixels_) return base::fail(decoder_refusal());
    // stb takes some headers of no dots or odd channels as read.
    if (width <= 0 || height <= 0 || channels < 1 || channels > 4)
        return base::fail(base::Error{"the picture data is damaged"});
    picture.width_ = static_cast<std::uint32_t>(width);
    picture.height_ = static_cast<std::uint32_t>(height);
    picture.channels_ = channels;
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
