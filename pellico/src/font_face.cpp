#include "pellico/src/font_face.hpp"

#include <stb_truetype.h>

#include "pellico/src/embedded_fonts.hpp"

namespace pellico::font_face {

struct FontFace::Info {
    stbtt_fontinfo font{};
};

FontFace::FontFace(std::span<const std::uint8_t> data) : info_(std::make_unique<Info>()) {
    stbtt_InitFont(&info_->font, data.data(), stbtt_GetFontOffsetForIndex(data.data(), 0));
    const std::uint8_t* head = data.data() + info_->font.head;
    units_per_em_ = head[18] << 8 | head[19];
    int line_gap = 0;
    stbtt_GetFontVMetrics(&info_->font, &ascender_, &descender_, &line_gap);
    int x_min = 0;
    int x_max = 0;
    stbtt_GetFontBoundingBox(&info_->font, &x_min, &y_min_, &x_max, &y_max_);
}

FontFace::~FontFace() = default;

const FontFace& FontFace::regular() {
    static const FontFace face(embedded_fonts::dejavu_sans_mono());
    return face;
}

const FontFace& FontFace::bold() {
    static const FontFace face(embedded_fonts::dejavu_sans_mono_bold());
    return face;
}

std::uint16_t FontFace::glyph_for(char32_t character) const {
    return static_cast<std::uint16_t>(stbtt_FindGlyphIndex(&info_->font, static_cast<int>(character)));
}

int FontFace::advance(std::uint16_t glyph) const {
    int advance = 0;
    int bearing = 0;
    stbtt_GetGlyphHMetrics(&info_->font, glyph, &advance, &bearing);
    return advance;
}

GlyphCoverage FontFace::rasterise(std::uint16_t glyph, float scale_x, float scale_y, float shift_x,
                                  float shift_y) const {
    GlyphCoverage out;
    int x1 = 0;
    int y1 = 0;
    stbtt_GetGlyphBitmapBoxSubpixel(&info_->font, glyph, scale_x, scale_y, shift_x, shift_y, &out.left,
                                    &out.top, &x1, &y1);
    out.width = x1 - out.left;
    out.height = y1 - out.top;
    if (out.width <= 0 || out.height <= 0) return {};
    out.coverage.resize(static_cast<std::size_t>(out.width) * out.height);
    stbtt_MakeGlyphBitmapSubpixel(&info_->font, out.coverage.data(), out.width, out.height, out.width,
                                  scale_x, scale_y, shift_x, shift_y, glyph);
    return out;
}

}  // namespace pellico::font_face
