#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pellico/src/img_render.hpp"
#include "pellico/src/qr_symbol.hpp"
#include "pellico/src/receipt_layout_types.hpp"

// Receipt layouts as the dots a thermal printer prints: DejaVu Sans Mono text,
// pictures from the logo asset folder and QR codes, on a grey canvas the
// paper's width in dots (wider when content runs past the right margin).
// Rendering never fails: a row that cannot be drawn becomes a grey placeholder
// box, with a "[Layout]" line on standard error for pictures.
namespace pellico::print_layout {

using receipt_layout_types::ReceiptLayout;

// The measured form of a printout, made before anything is drawn. A picture
// row keeps its picture decoded and, unless too large, resampled to the size
// it is drawn at (once for all the rows of one file and size), and a QR
// row its symbol, so that drawing band by band decodes and encodes nothing
// again.
struct GlyphStyle {
    bool bold = false;
    float horizontal = 24;  // size in dots
    float vertical = 24;
};

struct PlacedGlyph {
    float pen_x = 0;     // dots from the canvas's left edge
    float baseline = 0;  // dots below the top of its row
    GlyphStyle style;
    std::uint16_t glyph = 0;
};

enum class RowKind { Text, Picture, Qr, Placeholder };

// Fields ordered largest first: a long printout holds one of these a row.
struct LaidOutRow {
    std::vector<PlacedGlyph> glyphs;                // text rows only
    std::shared_ptr<const img_render::Image> grey;  // the picture over white, resampled if held so
    std::shared_ptr<const qr_symbol::QrSymbol> symbol;
    float x = 0;  // left edge of a picture, code or placeholder
    float width = 0;
    float height = 0;   // the next row starts this far below
    float top = 0;      // on the canvas
    float ink_top = 0;  // text rows: how far above and below `top` their glyphs may reach
    float ink_bottom = 0;
    RowKind kind = RowKind::Text;
    std::uint32_t picture_width = 0;  // resampled size
    std::uint32_t picture_height = 0;
    std::uint32_t module = 0;  // dots a QR module
};

struct MeasuredLayout {
    std::vector<LaidOutRow> rows;  // the layout's rows, then one per footer line
    std::uint32_t width = 0;       // of the grey canvas
    std::uint32_t height = 0;
};

// Measures every row, then decodes its pictures and encodes its codes
// (writing the "[Layout]" lines of pictures that cannot be drawn).
MeasuredLayout measure_layout(const ReceiptLayout& layout, std::uint32_t width_dots,
                              const std::optional<std::filesystem::path>& assets_dir);

// The whole printout as one grey image (1 byte a dot, 255 white paper).
img_render::Image render_receipt_layout_as_image_with_assets(
    const ReceiptLayout& layout, std::uint32_t width_dots,
    const std::optional<std::filesystem::path>& assets_dir);

// The same printout dithered and packed band by band, so a long print-out
// never needs one giant bitmap: the rows are measured up front, and each band
// is drawn, scaled to the paper, dithered and packed when it is asked for.
// Measuring decodes no picture and encodes no code, so a printout too long to
// print is told by rows() before that work; load() does it.
// Its bytes equal rgba_to_raster(dither_floyd_steinberg(render(...), width_dots)).
// Text rows are laid out again for each band they reach, from `layout`, which
// must outlive the bands: glyphs kept for every row would grow with the length.
class RasterBands {
  public:
    RasterBands(const ReceiptLayout& layout, std::uint32_t width_dots,
                const std::optional<std::filesystem::path>& assets_dir);
    ~RasterBands();
    RasterBands(RasterBands&&) noexcept;
    RasterBands& operator=(RasterBands&&) noexcept;

    std::uint32_t width() const;     // dots a row
    std::uint32_t rows() const;      // in all
    std::size_t byte_count() const;  // of all bands together

    // Decodes the pictures and encodes the codes; done by the first
    // next_band otherwise. A picture that does not decode after all becomes a
    // placeholder, which can change rows().
    void load();

    // Packs the next band of at most max_band_rows rows into `band`, whose
    // bytes a caller reuses from band to band and job to job; false, and `band`
    // without rows, once every row has been given out.
    bool next_band(img_render::Raster& band);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pellico::print_layout
