#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// A TrueType face read from the program's own data, with the metrics and
// glyph coverage the raster renderer lays out and draws with.
namespace pellico::font_face {

// Coverage of one glyph drawn with its origin at a fractional position: dot
// (left + i, top + j) relative to the whole-dot part of the origin is covered
// coverage[j × width + i] / 255.
struct GlyphCoverage {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage;
};

class FontFace {
  public:
    // The embedded DejaVu Sans Mono faces, read once and shared read-only.
    static const FontFace& regular();
    static const FontFace& bold();

    explicit FontFace(std::span<const std::uint8_t> data);
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    int units_per_em() const { return units_per_em_; }
    int ascender() const { return ascender_; }    // of the horizontal header
    int descender() const { return descender_; }  // negative
    int y_min() const { return y_min_; }          // lowest and highest ink of any glyph
    int y_max() const { return y_max_; }

    // The glyph of a character, 0 (the missing-glyph shape) when the face lacks it.
    std::uint16_t glyph_for(char32_t character) const;
    int advance(std::uint16_t glyph) const;  // in font units

    // The glyph scaled by scale_x across and scale_y down, its origin shift_x
    // and shift_y (each 0 to 1) past a whole dot.
    GlyphCoverage rasterise(std::uint16_t glyph, float scale_x, float scale_y, float shift_x,
                            float shift_y) const;

  private:
    struct Info;
    std::unique_ptr<Info> info_;
    int units_per_em_ = 0;
    int ascender_ = 0;
    int descender_ = 0;
    int y_min_ = 0;
    int y_max_ = 0;
};

}  // namespace pellico::font_face
