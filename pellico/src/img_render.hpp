#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The steps between a picture and the 1-bit rows of a printer's raster
// command: shrinking to the paper width, Floyd-Steinberg dithering and packing.
// The print dispatch runs every printout through them, the logo store scales
// and packs without dithering.
namespace pellico::img_render {

// Dots top to bottom, left to right, no padding: 1 byte a dot (grey, read as
// an opaque RGBA dot of that value) or 4 (R, G, B, A).
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 4;
    std::vector<std::uint8_t> pixels;
};

// The dots of a picture held elsewhere, read only, laid out as in Image but
// with 1 (grey), 2 (grey, alpha), 3 (R, G, B) or 4 (R, G, B, A) bytes a dot.
// A decoded picture is read through one, so its dots are never copied whole.
struct ImageView {
    ImageView(const Image& image)  // NOLINT: every image is a view of itself
        : width(image.width), height(image.height), channels(image.channels), pixels(image.pixels.data()) {}
    ImageView(std::uint32_t width, std::uint32_t height, int channels, const std::uint8_t* pixels)
        : width(width), height(height), channels(channels), pixels(pixels) {}

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 4;
    const std::uint8_t* pixels = nullptr;
};

// R, G, B and A of one dot of a view: grey gives R = G = B, and a view without
// alpha is opaque.
void dot_rgba(const ImageView& picture, std::size_t dot, std::uint8_t out[4]);

// 1-bit rows of (width + 7) / 8 bytes, the leftmost dot in the most significant
// bit, a set bit black; bits past the width are 0.
struct Raster {
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A raster goes to a printer in bands of at most this many rows, so the 16-bit
// row fields of the raster commands never wrap.
inline constexpr std::uint32_t max_band_rows = 2000;

std::size_t raster_row_bytes(std::uint32_t width);

// 0.299 R + 0.587 G + 0.114 B in doubles, summed in that order.
double luma(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The height of a picture of `width` × `height` shrunk to `target_width`:
// at least 1, rounded half away from zero.
std::uint32_t scaled_height(std::uint32_t width, std::uint32_t height, std::uint32_t target_width);

// RGBA of the picture, shrunk with a triangle filter when it is wider than
// `target_width` (aspect kept), never enlarged.
Image scale_image(ImageView picture, std::uint32_t target_width);

// The scaled picture with every dot opaque black or white.
Image dither_floyd_steinberg(ImageView picture, std::uint32_t target_width);

// Dots with alpha of 128 or more and luma below 128 become set bits.
Raster rgba_to_raster(const Image& rgba);

// The filters of the separable resampler below.
enum class Filter { Triangle, Lanczos3 };

// Which source rows (or columns) each target row (or column) reads, and with
// which weights (normalised to sum 1); f32 as the resampler sums.
// Only the targets from `begin` up to `end` are computed when a caller needs
// a slice of a tall result.
class Taps {
  public:
    Taps(std::uint32_t source_length, std::uint32_t target_length, Filter filter, std::uint32_t begin = 0,
         std::uint32_t end = UINT32_MAX);
    std::uint32_t first(std::uint32_t target) const { return first_[target - begin_]; }
    std::uint32_t count(std::uint32_t target) const { return count_[target - begin_]; }
    const float* weights(std::uint32_t target) const { return weights_.data() + offset_[target - begin_]; }

  private:
    std::uint32_t begin_ = 0;
    std::vector<std::uint32_t> first_;
    std::vector<std::uint32_t> count_;
    std::vector<std::size_t> offset_;
    std::vector<float> weights_;
};

// One target row of the vertical pass: the weighted sum of its source rows,
// read from `rows` (a buffer whose first row is source row `rows_first`, each
// row `row_size` bytes), into `out` (row_size floats).
void resample_vertical(const Taps& taps, std::uint32_t target, const std::uint8_t* rows,
                       std::uint32_t rows_first, std::size_t row_size, float* out);
// One target row of the horizontal pass over a vertical-pass row, rounded and
// clamped to bytes.
void resample_horizontal(const Taps& taps, const float* row, int channels, std::uint32_t target_width,
                         std::uint8_t* out);

// Rows [begin, end) of a grey picture (1 byte a dot) resampled with the
// Lanczos filter to width × height, into `out` ((end - begin) × width bytes):
// the same dots whichever slice of the rows is asked for.
void resample_grey_rows(const Image& picture, std::uint32_t width, std::uint32_t height, std::uint32_t begin,
                        std::uint32_t end, std::uint8_t* out);

// Floyd-Steinberg over rows given one at a time: the next row's values must be
// in following() before the current row is dithered, so every sum adds up in
// the same order as over a whole-picture buffer.
class RowDitherer {
  public:
    static constexpr std::size_t kMaxRows = 4;

    explicit RowDitherer(std::uint32_t width);
    // row(0) is the current row, row(i) the i-th below it (up to kMaxRows).
    double* row(std::size_t i) { return rows_[i].data() + 1; }
    double* current() { return row(0); }
    double* following() { return row(1); }
    // Decides the current row into `black` (1 for black, width bytes), passing
    // the error on to following() when `has_following`, then moves down.
    void dither_row(bool has_following, std::uint8_t* black);
    // Rows 0 to count - 1 (at most kMaxRows) at once into blacks[0..count),
    // with the same result as one dither_row after another: rows 1 to count - 1
    // must hold their values, and row(count) the row below them when
    // `has_below`. Then moves down `count` rows.
    void dither_rows(std::size_t count, bool has_below, std::uint8_t* const* blacks);

  private:
    std::array<std::vector<double>, kMaxRows + 1> rows_;
};

// Sets the bits of one raster row from per-dot black flags.
void pack_row(const std::uint8_t* black, std::uint32_t width, std::uint8_t* out);

}  // namespace pellico::img_render
