#include "pellico/src/img_render.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <limits>
#include <utility>

namespace pellico::img_render {

namespace {

float kernel(Filter filter, float x) {
    if (filter == Filter::Triangle) return std::max(0.0f, 1.0f - std::fabs(x));
    const auto sinc = [](float t) {
        if (t == 0.0f) return 1.0f;
        const float a = t * static_cast<float>(M_PI);
        return std::sin(a) / a;
    };
    return std::fabs(x) < 3.0f ? sinc(x) * sinc(x / 3.0f) : 0.0f;
}

float support(Filter filter) {
    return filter == Filter::Triangle ? 1.0f : 3.0f;
}

std::uint8_t to_byte(float value) {
    if (!(value > 0.0f)) return 0;
    return static_cast<std::uint8_t>(std::round(std::min(255.0f, value)));
}

// The picture as RGBA bytes (grey dots become grey, dots without alpha opaque).
Image to_rgba(ImageView picture) {
    const std::size_t dots = static_cast<std::size_t>(picture.width) * picture.height;
    Image out{picture.width, picture.height, 4, std::vector<std::uint8_t>(dots * 4)};
    for (std::size_t i = 0; i < dots; ++i) dot_rgba(picture, i, out.pixels.data() + i * 4);
    return out;
}

Image to_rgba(Image picture) {
    if (picture.channels == 4) return picture;
    return to_rgba(ImageView(picture));
}

}  // namespace

void dot_rgba(const ImageView& picture, std::size_t dot, std::uint8_t out[4]) {
    const int n = picture.channels;
    const std::uint8_t* p = picture.pixels + dot * static_cast<std::size_t>(n);
    const bool colour = n >= 3;
    out[0] = p[0];
    out[1] = colour ? p[1] : p[0];
    out[2] = colour ? p[2] : p[0];
    out[3] = n == 2 ? p[1] : n == 4 ? p[3] : 255;
}

std::size_t raster_row_bytes(std::uint32_t width) {
    return (static_cast<std::size_t>(width) + 7) / 8;
}

double luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return (0.299 * r + 0.587 * g) + 0.114 * b;
}

Taps::Taps(std::uint32_t source_length, std::uint32_t target_length, Filter filter, std::uint32_t begin,
           std::uint32_t end)
    : begin_(std::min(begin, target_length)) {
    end = std::max(begin_, std::min(end, target_length));
    first_.resize(end - begin_);
    count_.resize(end - begin_);
    offset_.resize(end - begin_);
    if (source_length == 0) return;  // nothing to read: every target sums to 0
    const float ratio = static_cast<float>(source_length) / static_cast<float>(target_length);
    const float scale = std::max(1.0f, ratio);
    const float reach = support(filter) * scale;
    for (std::uint32_t o = begin_; o < end; ++o) {
        const std::uint32_t i = o - begin_;
        const float centre = (static_cast<float>(o) + 0.5f) * ratio;
        const auto left = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(centre - reach)), 0,
                                                   static_cast<std::int64_t>(source_length) - 1);
        const auto right = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(centre + reach)),
                                                    left + 1, source_length);
        first_[i] = static_cast<std::uint32_t>(left);
        count_[i] = static_cast<std::uint32_t>(right - left);
        offset_[i] = weights_.size();
        float sum = 0.0f;
        for (std::int64_t k = left; k < right; ++k) {
            const float w = kernel(filter, (static_cast<float>(k) - (centre - 0.5f)) / scale);
            weights_.push_back(w);
            sum += w;
        }
        for (std::size_t k = offset_[i]; k < weights_.size(); ++k) weights_[k] /= sum;
    }
}

void resample_vertical(const Taps& taps, std::uint32_t target, const std::uint8_t* rows,
                       std::uint32_t rows_first, std::size_t row_size, float* out) {
    std::fill(out, out + row_size, 0.0f);
    const float* w = taps.weights(target);
    for (std::uint32_t i = 0; i < taps.count(target); ++i) {
        const std::uint8_t* row = rows + (taps.first(target) + i - rows_first) * row_size;
        const float weight = w[i];
        for (std::size_t x = 0; x < row_size; ++x) out[x] += static_cast<float>(row[x]) * weight;
    }
}

void resample_horizontal(const Taps& taps, const float* row, int channels, std::uint32_t target_width,
                         std::uint8_t* out) {
    for (std::uint32_t o = 0; o < target_width; ++o) {
        const float* w = taps.weights(o);
        for (int c = 0; c < channels; ++c) {
            float sum = 0.0f;
            for (std::uint32_t i = 0; i < taps.count(o); ++i)
                sum += row[(static_cast<std::size_t>(taps.first(o)) + i) * channels + c] * w[i];
            out[static_cast<std::size_t>(o) * channels + c] = to_byte(sum);
        }
    }
}

void resample_grey_rows(const Image& picture, std::uint32_t width, std::uint32_t height, std::uint32_t begin,
                        std::uint32_t end, std::uint8_t* out) {
    const Taps rows(picture.height, height, Filter::Lanczos3, begin, end);
    const Taps columns(picture.width, width, Filter::Lanczos3);
    std::vector<float> vertical(picture.width);
    for (std::uint32_t y = begin; y < end; ++y) {
        resample_vertical(rows, y, picture.pixels.data(), 0, picture.width, vertical.data());
        resample_horizontal(columns, vertical.data(), 1, width, out + std::size_t{y - begin} * width);
    }
}

std::uint32_t scaled_height(std::uint32_t width, std::uint32_t height, std::uint32_t target_width) {
    const double scaled = std::round(height * (static_cast<double>(target_width) / width));
    return static_cast<std::uint32_t>(
        std::clamp(scaled, 1.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

Image scale_image(ImageView picture, std::uint32_t target_width) {
    if (picture.width <= target_width) return to_rgba(picture);
    const std::uint32_t target_height = scaled_height(picture.width, picture.height, target_width);
    // Grey dots scale as one channel: R, G and B would sum alike, and an
    // opaque alpha stays 255 whatever the weights' rounding.
    const int channels = picture.channels;
    const Taps rows(picture.height, target_height, Filter::Triangle);
    const Taps columns(picture.width, target_width, Filter::Triangle);
    const std::size_t row_size = static_cast<std::size_t>(picture.width) * channels;
    Image scaled{target_width, target_height, channels, {}};
    scaled.pixels.resize(static_cast<std::size_t>(target_width) * target_height * channels);
    std::vector<float> vertical(row_size);
    for (std::uint32_t y = 0; y < target_height; ++y) {
        resample_vertical(rows, y, picture.pixels, 0, row_size, vertical.data());
        resample_horizontal(columns, vertical.data(), channels, target_width,
                            scaled.pixels.data() + static_cast<std::size_t>(y) * target_width * channels);
    }
    return to_rgba(std::move(scaled));
}

// One slot more on either side of a row: the shares for the neighbours of
// its first and last dots land there, and are read from there, unused, so the
// loop has no edge tests.
RowDitherer::RowDitherer(std::uint32_t width) {
    for (auto& row : rows_) row.assign(width + 2, 0.0);
}

namespace {

// What a row being decided keeps in registers: the share for the right-hand
// neighbour, and the two dots of the row below still taking shares, x - 1
// and x. Each dot below is stored once, when its last share has come; the
// shares add up in the same order as added to the buffer one by one.
struct RowCarry {
    double right = 0;
    double below_left = 0;
    double below_here = 0;
};

// One dot of a row. Dots of the current row are not written back, as no one
// reads them again. A pure white or black dot that is carried nothing passes
// on +0 shares, which change no sum, so it needs no path of its own.
template <bool kHasFollowing>
inline void dither_dot(const double* current, double* below, std::size_t x, RowCarry& c, std::uint8_t* black) {
    const double v = current[x] + c.right;
    const bool is_black = v < 128.0;
    const double e = v - (is_black ? 0.0 : 255.0);
    black[x] = is_black ? 1 : 0;
    c.right = e * 7.0 * 0.0625;
    if constexpr (kHasFollowing) {
        below[x - 1] = c.below_left + e * 3.0 * 0.0625;
        c.below_left = c.below_here + e * 5.0 * 0.0625;
        c.below_here = below[x + 1] + e * 1.0 * 0.0625;
    }
}

// `kRows` rows at once, each two dots behind the one above it: a dot is
// taken only once the row above has passed on everything it gets, so every
// sum adds up exactly as row by row, while the rows' chains of carries run
// side by side. rows[kRows] is the row below the last.
template <std::size_t kRows, bool kHasBelowLast>
void dither_rows_of_dots(double* const* rows, std::size_t width, std::uint8_t* const* blacks) {
    constexpr std::ptrdiff_t kLag = 2;
    const auto w = static_cast<std::ptrdiff_t>(width);
    if (w == 0) return;
    std::array<RowCarry, kRows> carries{};
    for (std::size_t r = 0; r < kRows; ++r) carries[r].below_here = rows[r + 1][0];
    const auto step = [&]<std::size_t r, bool kChecked>(std::ptrdiff_t t) {
        constexpr bool kHasFollowing = r + 1 < kRows || kHasBelowLast;
        const std::ptrdiff_t x = t - kLag * static_cast<std::ptrdiff_t>(r);
        if constexpr (kChecked) {
            if (x < 0 || x >= w) return;
        }
        dither_dot<kHasFollowing>(rows[r], rows[r + 1], static_cast<std::size_t>(x), carries[r], blacks[r]);
        if constexpr (kChecked && kHasFollowing) {
            // The row's last dot below has all its shares now.
            if (x == w - 1) rows[r + 1][x] = carries[r].below_left;
        }
    };
    const auto steps = [&]<bool kChecked>(std::ptrdiff_t from, std::ptrdiff_t to) {
        for (std::ptrdiff_t t = from; t < to; ++t) {
            [&]<std::size_t... R>(std::index_sequence<R...>) {
                (step.template operator()<R, kChecked>(t), ...);
            }(std::make_index_sequence<kRows>{});
        }
    };
    // Every row has a dot at each t of the middle stretch, short of the
    // first row's last: no edge tests there.
    const std::ptrdiff_t all_in = kLag * static_cast<std::ptrdiff_t>(kRows - 1);
    const std::ptrdiff_t middle_end = std::max(all_in, w - 1);
    steps.template operator()<true>(0, all_in);
    steps.template operator()<false>(all_in, middle_end);
    steps.template operator()<true>(middle_end, w + all_in);
}

template <std::size_t kRows>
void dither_rows_with(bool has_below, double* const* rows, std::size_t width, std::uint8_t* const* blacks) {
    if (has_below)
        dither_rows_of_dots<kRows, true>(rows, width, blacks);
    else
        dither_rows_of_dots<kRows, false>(rows, width, blacks);
}

}  // namespace

void RowDitherer::dither_row(bool has_following, std::uint8_t* black) {
    dither_rows(1, has_following, &black);
}

void RowDitherer::dither_rows(std::size_t count, bool has_below, std::uint8_t* const* blacks) {
    const std::size_t width = rows_[0].size() - 2;
    std::array<double*, kMaxRows + 1> rows{};
    for (std::size_t i = 0; i <= kMaxRows; ++i) rows[i] = row(i);
    switch (count) {
        case 1: dither_rows_with<1>(has_below, rows.data(), width, blacks); break;
        case 2: dither_rows_with<2>(has_below, rows.data(), width, blacks); break;
        case 3: dither_rows_with<3>(has_below, rows.data(), width, blacks); break;
        case 4: dither_rows_with<4>(has_below, rows.data(), width, blacks); break;
        default: return;
    }
    // The row below the last becomes the current one, carrying its errors.
    std::swap(rows_[0], rows_[count]);
}

void pack_row(const std::uint8_t* black, std::uint32_t width, std::uint8_t* out) {
    const std::size_t bytes = raster_row_bytes(width);
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Eight flags of 0 or 1 read as one number, flag k in bit 8k: the
        // multiplication moves each to bit 63 - k without carries, so the top
        // byte holds them in order, the first flag highest.
        for (; (i + 1) * 8 <= width; ++i) {
            std::uint64_t flags = 0;
            std::memcpy(&flags, black + i * 8, 8);
            out[i] = static_cast<std::uint8_t>((flags * 0x8040201008040201ull) >> 56);
        }
    }
    for (; i < bytes; ++i) {
        unsigned bits = 0;
        const std::size_t first = i * 8;
        const std::size_t n = std::min<std::size_t>(8, width - first);
        for (std::size_t k = 0; k < n; ++k) bits |= static_cast<unsigned>(black[first + k]) << (7 - k);
        out[i] = static_cast<std::uint8_t>(bits);
    }
}

Image dither_floyd_steinberg(ImageView picture, std::uint32_t target_width) {
    Image image = scale_image(picture, target_width);
    const std::uint32_t w = image.width;
    const auto dot_value = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 4;
        return p[3] >= 128 ? luma(p[0], p[1], p[2]) : 255.0;
    };
    if (image.height == 0) return image;
    RowDitherer ditherer(w);
    for (std::uint32_t x = 0; x < w; ++x) ditherer.current()[x] = dot_value(x, 0);
    std::vector<std::uint8_t> black(w);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const bool has_following = y + 1 < image.height;
        if (has_following)
            for (std::uint32_t x = 0; x < w; ++x) ditherer.following()[x] = dot_value(x, y + 1);
        ditherer.dither_row(has_following, black.data());
        std::uint8_t* p = image.pixels.data() + static_cast<std::size_t>(y) * w * 4;
        for (std::uint32_t x = 0; x < w; ++x, p += 4) {
            p[0] = p[1] = p[2] = black[x] ? 0 : 255;
            p[3] = 255;
        }
    }
    return image;
}

Raster rgba_to_raster(const Image& rgba) {
    const Image& image = rgba;
    Raster raster{std::vector<std::uint8_t>(raster_row_bytes(image.width) * image.height), image.width,
                  image.height};
    std::vector<std::uint8_t> black(image.width);
    const int n = image.channels;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* p = image.pixels.data() + static_cast<std::size_t>(y) * image.width * n;
        for (std::uint32_t x = 0; x < image.width; ++x, p += n) {
            const bool opaque = n == 1 || p[3] >= 128;
            black[x] = opaque && luma(p[0], p[n == 1 ? 0 : 1], p[n == 1 ? 0 : 2]) < 128.0 ? 1 : 0;
        }
        pack_row(black.data(), image.width,
                 raster.bytes.data() + static_cast<std::size_t>(y) * raster_row_bytes(image.width));
    }
    return raster;
}

}  // namespace pellico::img_render
