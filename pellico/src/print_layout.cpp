#include "pellico/src/print_layout.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/src/file_io.hpp"
#include "base/src/quoted.hpp"
#include "base/src/utf8.hpp"
#include "pellico/src/assets.hpp"
#include "pellico/src/folder_bounds.hpp"
#include "pellico/src/font_face.hpp"
#include "pellico/src/picture_decode.hpp"
#include "pellico/src/picture_store.hpp"
#include "pellico/src/qr_symbol.hpp"

namespace pellico::print_layout {

namespace {

using font_face::FontFace;
using img_render::Image;
using receipt_layout_types::Align;
using receipt_layout_types::ImageRow;
using receipt_layout_types::QrRow;
using receipt_layout_types::TextRow;

constexpr float margin = 8.0f;
constexpr float row_spacing = 6.0f;
constexpr float placeholder_height = 60.0f;
constexpr std::uint8_t placeholder_grey = 80;
constexpr int quiet_zone = 4;

GlyphStyle style_of(std::string_view word) {
    if (word == "header") return {true, 30, 30};
    if (word == "bold_total") return {true, 24, 24};
    if (word == "dbl_size") return {false, 48, 48};
    if (word == "dbl_width") return {false, 48, 24};
    if (word == "dbl_height") return {false, 24, 48};
    return {false, 24, 24};
}

const FontFace& face_of(const GlyphStyle& style) {
    return style.bold ? FontFace::bold() : FontFace::regular();
}

// Font units per dot at a size: size / (ascender - descender).
float em_height(const FontFace& face) {
    return static_cast<float>(face.ascender() - face.descender());
}

float advance_of(const FontFace& face, std::uint16_t glyph, float size) {
    return static_cast<float>(face.advance(glyph)) * size / em_height(face);
}

// Float to unsigned 32-bit: negative and NaN give 0, too large the maximum.
std::uint32_t saturate_u32(double value) {
    if (!(value > 0)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

// A dot coordinate for drawing, rounded half away from zero and kept where a
// loop over it stays cheap and defined (far outside the canvas either way).
std::int64_t dot_of(float value) {
    constexpr float limit = 1e9f;
    if (std::isnan(value)) return -1;
    return static_cast<std::int64_t>(std::round(std::clamp(value, -limit, limit)));
}

// Where a row of width b lands with its alignment, inside the content width.
float place(Align align, float content_width, float b) {
    switch (align) {
        case Align::Right:
            return std::max(0.0f, content_width - b) + margin;
        case Align::Center:
            return std::max(0.0f, (content_width - b) * 0.5f) + margin;
        case Align::Left:
            break;
    }
    return margin;
}

// max(1, percent / 100 × content width), the percentage first taken to f32.
float target_width(double width_percent, float content_width) {
    const float t = static_cast<float>(width_percent / 100.0) * content_width;
    return t >= 1.0f ? t : 1.0f;  // NaN too becomes 1
}

float text_width(std::u32string_view text, const GlyphStyle& style) {
    const FontFace& face = face_of(style);
    float width = 0;
    for (const char32_t c : text) width += advance_of(face, face.glyph_for(c), style.horizontal);
    return width;
}

void place_glyphs(std::u32string_view text, const GlyphStyle& style, float x, float baseline,
                  std::vector<PlacedGlyph>& out) {
    const FontFace& face = face_of(style);
    float pen = x;
    for (const char32_t c : text) {
        const std::uint16_t glyph = face.glyph_for(c);
        out.push_back({pen, baseline, style, glyph});
        pen += advance_of(face, glyph, style.horizontal);
    }
}

LaidOutRow measure_text(const TextRow& row, float content_width) {
    const auto column_style = [&](std::size_t i) {
        if (i < row.column_styles.size() && row.column_styles[i]) return style_of(*row.column_styles[i]);
        return style_of(row.style);
    };
    LaidOutRow out;
    float size = 0;
    float ascent = 0;
    float ink_above = 0;
    float ink_below = 0;
    for (std::size_t i = 0; i < std::max<std::size_t>(1, row.columns.size()); ++i) {
        const GlyphStyle style = column_style(i);
        const FontFace& face = face_of(style);
        size = std::max(size, style.vertical);
        ascent = std::max(ascent, static_cast<float>(face.ascender()) * style.vertical / em_height(face));
        ink_above = std::max(ink_above, static_cast<float>(face.y_max()) * style.vertical / em_height(face));
        ink_below = std::max(ink_below, -static_cast<float>(face.y_min()) * style.vertical / em_height(face));
    }
    out.height = size + row_spacing;
    // Whole dots more than draw_glyph's own margins, for the rounding on the way.
    out.ink_top = ascent - ink_above - 4;
    out.ink_bottom = ascent + ink_below + 4;

    if (row.tabs_percent.empty()) {
        if (row.columns.empty()) return out;
        const GlyphStyle style = column_style(0);
        const std::u32string text = base::utf8::code_points(row.columns[0]);
        const float w = text_width(text, style);
        place_glyphs(text, style, place(row.align.value_or(Align::Left), content_width, w), ascent,
                     out.glyphs);
        return out;
    }

    std::vector<float> stops;
    for (const double tab : row.tabs_percent)
        stops.push_back(std::max(0.0f, static_cast<float>(tab / 100.0 * static_cast<double>(content_width))));
    float cursor = margin;
    for (std::size_t i = 0; i < row.columns.size(); ++i) {
        float start = margin;
        float end = content_width + margin;
        if (i < stops.size()) {
            start = stops[i] + margin;
            end = (i + 1 < stops.size() ? stops[i + 1] : std::max(content_width, stops[i])) + margin;
        }
        const GlyphStyle style = column_style(i);
        const std::u32string text = base::utf8::code_points(row.columns[i]);
        const float x0 = std::max(cursor, start);
        const float available = end - x0;
        const float w = text_width(text, style);
        const float occupied = std::max(w, available);
        const Align align = i < row.alignments.size() ? row.alignments[i] : Align::Left;
        float x = x0;
        if (align == Align::Center) x = x0 + std::max(0.0f, (occupied - w) * 0.5f);
        if (align == Align::Right) x = end - w;
        place_glyphs(text, style, x, ascent, out.glyphs);
        cursor = x0 + occupied;
        if (i + 1 < row.columns.size()) {
            const FontFace& face = face_of(style);
            cursor += advance_of(face, face.glyph_for(U' '), style.horizontal);
        }
    }
    return out;
}

LaidOutRow placeholder(Align align, float content_width, float width) {
    LaidOutRow out;
    out.kind = RowKind::Placeholder;
    out.width = width;
    out.height = placeholder_height;
    out.x = place(align, content_width, width);
    return out;
}

void log_line(const std::string& line) {
    const std::string text = "[Layout] " + line + " - ritar platshallare\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// The picture files a printout names, each read once: measuring takes a
// picture's size from its header, and only a printout found short enough to
// print has its pictures decoded (once a file for all its rows).
struct PictureFile {
    std::string bytes;    // until decoded
    std::string failure;  // why it cannot be drawn: the middle of its "[Layout]" line
    picture_decode::Size size;
    picture_store::Grey grey;  // once decoded
};
using PictureFiles = std::map<std::filesystem::path, PictureFile>;

PictureFile read_picture(const std::filesystem::path& path) {
    PictureFile file;
    auto bytes = base::read_file(path);
    if (!bytes) {
        file.failure = fmt::format("kunde inte lasa {} ({})", path.string(), bytes.error().message);
        return file;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    const auto size = picture_decode::declared_size({data, bytes->size()});
    if (!size || !picture_decode::fits(*size)) {
        file.failure = fmt::format("kunde inte avkoda {} ({})", path.string(),
                                   size ? picture_decode::too_large(*size).message : size.error().message);
        return file;
    }
    file.bytes = std::move(*bytes);
    file.size = *size;
    return file;
}

// The picture file of a row, or nothing (the reason logged) when the row is
// a placeholder without looking for one.
PictureFile* picture_file(const ImageRow& row, const std::optional<std::filesystem::path>& assets_dir,
                          PictureFiles& files) {
    if (!assets_dir) return nullptr;
    if (!assets::validate_id(row.source)) {
        log_line(fmt::format("ogiltig bildreferens {}", base::quoted(row.source)));
        return nullptr;
    }
    const std::filesystem::path path = assets::asset_file(*assets_dir, row.source);
    if (folder_bounds::leads_outside(*assets_dir, path)) {
        log_line(fmt::format("kunde inte lasa {} (leads outside the asset folder)", path.string()));
        return nullptr;
    }
    auto found = files.find(path);
    if (found == files.end()) found = files.emplace(path, read_picture(path)).first;
    if (!found->second.failure.empty()) {
        log_line(found->second.failure);
        return nullptr;
    }
    return &found->second;
}

// A picture of width × height dots drawn t dots wide.
LaidOutRow picture_row(const ImageRow& row, float content_width, float t, std::uint64_t width,
                       std::uint64_t height) {
    LaidOutRow out;
    out.kind = RowKind::Picture;
    out.picture_width = std::max<std::uint32_t>(1, saturate_u32(std::round(t)));
    const double w = static_cast<double>(std::max<std::uint64_t>(1, width));
    const double h = static_cast<double>(std::max<std::uint64_t>(1, height));
    out.picture_height = std::max<std::uint32_t>(1, saturate_u32(std::round(out.picture_width * h / w)));
    out.width = t;
    out.height = static_cast<float>(out.picture_height);
    out.x = place(row.align, content_width, t);
    return out;
}

// The row's size from the picture's header; nothing is decoded yet.
LaidOutRow measure_picture(const ImageRow& row, float content_width, std::uint32_t width_limit,
                           const std::optional<std::filesystem::path>& assets_dir, PictureFiles& files) {
    const float t = target_width(row.width_percent, content_width);
    if (t > static_cast<float>(width_limit)) return placeholder(row.align, content_width, t);
    const PictureFile* file = picture_file(row, assets_dir, files);
    if (file == nullptr) return placeholder(row.align, content_width, t);
    return picture_row(row, content_width, t, file->size.width, file->size.height);
}

// Decodes a measured picture row's file (a file once for all its rows) and
// resamples it to the row's size; a picture that does not decode after all
// becomes a placeholder.
LaidOutRow load_picture(const ImageRow& row, LaidOutRow measured, float content_width,
                        const std::optional<std::filesystem::path>& assets_dir, PictureFiles& files) {
    const std::filesystem::path path = assets::asset_file(*assets_dir, row.source);
    PictureFile& file = files.at(path);
    const float t = measured.width;
    if (file.failure.empty() && !file.grey) {
        auto decoded = picture_store::grey_picture(std::move(file.bytes));
        file.bytes = {};
        if (decoded) {
            file.grey = std::move(*decoded);
        } else {
            file.failure = fmt::format("kunde inte avkoda {} ({})", path.string(), decoded.error().message);
        }
    }
    if (!file.failure.empty()) {
        log_line(file.failure);
        return placeholder(row.align, content_width, t);
    }
    LaidOutRow out = picture_row(row, content_width, t, file.grey->width, file.grey->height);
    out.grey = picture_store::resampled(file.grey, out.picture_width, out.picture_height);
    if (!out.grey) out.grey = file.grey;
    return out;
}

// The row's size from the code's version, found without encoding it.
LaidOutRow measure_qr(const QrRow& row, float content_width, std::uint32_t width_limit) {
    const float t = target_width(row.width_percent, content_width);
    if (t > static_cast<float>(width_limit)) return placeholder(row.align, content_width, t);
    const std::uint32_t target = saturate_u32(t);
    const auto side = qr_symbol::side(row.data);
    const auto side_modules = side ? static_cast<std::uint32_t>(*side) + 2 * quiet_zone : 0;
    if (!side || target < side_modules) return placeholder(row.align, content_width, t);
    LaidOutRow out;
    out.kind = RowKind::Qr;
    out.module = target / side_modules;
    out.width = out.height = static_cast<float>(out.module * side_modules);
    out.x = place(row.align, content_width, out.width);
    return out;
}

// The symbols of a printout's codes, by their data: a code printed on many
// receipts of a print-out is encoded once.
using Symbols = std::map<std::string, std::shared_ptr<const qr_symbol::QrSymbol>, std::less<>>;

LaidOutRow load_qr(const QrRow& row, LaidOutRow measured, float content_width, Symbols& symbols) {
    auto& symbol = symbols[row.data];
    if (!symbol) {
        if (auto encoded = qr_symbol::encode(row.data))
            symbol = std::make_shared<const qr_symbol::QrSymbol>(std::move(*encoded));
    }
    // The size measuring found is the size encoding gives; were it not, the
    // code would not fit the dots laid out for it.
    if (!symbol || measured.module * static_cast<std::uint32_t>(symbol->size + 2 * quiet_zone) !=
                       static_cast<std::uint32_t>(measured.width)) {
        return placeholder(row.align, content_width, target_width(row.width_percent, content_width));
    }
    measured.symbol = symbol;
    return measured;
}

}  // namespace

namespace {

float content_width_of(std::uint32_t width_dots) {
    return static_cast<float>(width_dots) - 2 * margin;
}

TextRow footer_row(const std::string& line) {
    TextRow row;
    row.style = "normal";
    row.columns = {line};
    row.align = Align::Left;
    return row;
}

// Nothing is laid out or drawn wider than four papers: the canvas clips
// there, and a picture or code asked to be wider is a placeholder.
std::uint32_t width_limit_of(std::uint32_t width_dots) {
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(std::uint64_t{width_dots} * 4, 1,
                                                                std::numeric_limits<std::uint32_t>::max()));
}

// Puts the rows one below the other and gives the canvas its height.
void stack(MeasuredLayout& out) {
    float heights = 0;
    float top = margin;
    for (auto& row : out.rows) {
        row.top = top;
        top += row.height;
        heights += row.height;
    }
    out.height =
        out.rows.empty() ? 16 : std::max<std::uint32_t>(1, saturate_u32(std::ceil(heights + 2 * margin)));
}

// Measures every row from the texts, the pictures' headers and the codes'
// lengths, decoding and encoding nothing (see load_contents); without `keep_glyphs` a
// text row's glyphs go once its extent is known, and drawing lays the row
// out again (see relayout).
MeasuredLayout measure(const ReceiptLayout& layout, std::uint32_t width_dots,
                       const std::optional<std::filesystem::path>& assets_dir, bool keep_glyphs,
                       PictureFiles& files) {
    const float content_width = content_width_of(width_dots);
    const std::uint32_t width_limit = width_limit_of(width_dots);
    MeasuredLayout out;
    out.rows.reserve(layout.rows.size() + layout.footer.size());
    float right = 0;
    // Each row's extent is taken as it is measured, so that without
    // `keep_glyphs` no more than one row's glyphs are held at a time.
    const auto add = [&](LaidOutRow row) {
        for (const auto& glyph : row.glyphs) {
            const FontFace& face = face_of(glyph.style);
            right = std::max(right, glyph.pen_x + advance_of(face, glyph.glyph, glyph.style.horizontal));
        }
        if (!keep_glyphs) std::vector<PlacedGlyph>().swap(row.glyphs);
        if (row.kind != RowKind::Text) right = std::max(right, row.x + row.width);
        out.rows.push_back(std::move(row));
    };
    for (const auto& row : layout.rows) {
        std::visit(
            [&](const auto& r) {
                using T = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<T, TextRow>) add(measure_text(r, content_width));
                if constexpr (std::is_same_v<T, ImageRow>)
                    add(measure_picture(r, content_width, width_limit, assets_dir, files));
                if constexpr (std::is_same_v<T, QrRow>) add(measure_qr(r, content_width, width_limit));
            },
            row);
    }
    for (const auto& line : layout.footer) add(measure_text(footer_row(line), content_width));

    stack(out);
    // The f32 sums put a right-aligned last column a hair past the margin
    // (568.00006 at 576 dots); that noise must not widen and so rescale the
    // whole printout, real overflow still does.
    const std::uint32_t needed = saturate_u32(std::ceil(right + margin - 1.0f / 1024.0f));
    out.width = std::min(std::max({width_dots, needed, std::uint32_t{1}}), width_limit);
    return out;
}

// Decodes the pictures and encodes the codes of a measured printout. A
// picture that does not decode after all becomes a placeholder, which moves
// the rows below it and may widen the canvas.
void load_contents(MeasuredLayout& measured, const ReceiptLayout& layout, std::uint32_t width_dots,
                   const std::optional<std::filesystem::path>& assets_dir, PictureFiles& files) {
    const float content_width = content_width_of(width_dots);
    Symbols symbols;
    float right = 0;
    for (std::size_t i = 0; i < layout.rows.size(); ++i) {
        LaidOutRow& row = measured.rows[i];
        if (row.kind != RowKind::Picture && row.kind != RowKind::Qr) continue;
        if (const auto* picture = std::get_if<ImageRow>(&layout.rows[i])) {
            row = load_picture(*picture, std::move(row), content_width, assets_dir, files);
        } else if (const auto* code = std::get_if<QrRow>(&layout.rows[i])) {
            row = load_qr(*code, std::move(row), content_width, symbols);
        }
        right = std::max(right, row.x + row.width);
    }
    stack(measured);
    const std::uint32_t needed = saturate_u32(std::ceil(right + margin - 1.0f / 1024.0f));
    measured.width = std::min(std::max(measured.width, needed), width_limit_of(width_dots));
}

// The glyphs of the `index`-th measured row, laid out again as measuring did.
std::vector<PlacedGlyph> relayout(const ReceiptLayout& layout, std::uint32_t width_dots, std::size_t index) {
    const float content_width = content_width_of(width_dots);
    if (index >= layout.rows.size()) {
        return measure_text(footer_row(layout.footer.at(index - layout.rows.size())), content_width).glyphs;
    }
    const auto* text = std::get_if<TextRow>(&layout.rows[index]);
    return text ? measure_text(*text, content_width).glyphs : std::vector<PlacedGlyph>();
}

}  // namespace

MeasuredLayout measure_layout(const ReceiptLayout& layout, std::uint32_t width_dots,
                              const std::optional<std::filesystem::path>& assets_dir) {
    PictureFiles files;
    MeasuredLayout measured = measure(layout, width_dots, assets_dir, true, files);
    load_contents(measured, layout, width_dots, assets_dir, files);
    return measured;
}

namespace {

// A window of canvas rows [begin, end), drawn into by the rows that reach it.
struct Window {
    std::uint8_t* dots;
    std::uint32_t width;
    std::uint32_t canvas_height;
    std::uint32_t begin;
    std::uint32_t end;

    bool holds(std::int64_t x, std::int64_t y) const {
        return x >= 0 && x < width && y >= begin && y < end && y < canvas_height;
    }
    std::uint8_t& at(std::int64_t x, std::int64_t y) const {
        return dots[static_cast<std::size_t>(y - begin) * width + static_cast<std::size_t>(x)];
    }
};

// The grey a dot is drawn down to where a glyph covers it by c / 255, for
// every c, worked out once.
const std::array<std::uint8_t, 256>& ink_greys() {
    static const auto greys = [] {
        std::array<std::uint8_t, 256> out{};
        for (int c = 0; c < 256; ++c) {
            const float covered = static_cast<float>(c) / 255.0f;
            out[static_cast<std::size_t>(c)] =
                static_cast<std::uint8_t>(std::round(std::max(0.0f, 255.0f - 255.0f * covered)));
        }
        return out;
    }();
    return greys;
}

// Glyph coverages by face, scale and the fraction of a dot the origin lies
// past a whole one: receipts draw the same characters at the same few
// offsets over and over, so the coverages are kept for every print job of
// the process. Bounded, so the memory stays flat however much is printed.
class GlyphBitmaps {
  public:
    using Coverage = std::shared_ptr<const font_face::GlyphCoverage>;

    static GlyphBitmaps& shared() {
        static GlyphBitmaps bitmaps;
        return bitmaps;
    }

    Coverage get(const FontFace& face, bool bold, std::uint16_t glyph, float scale_x, float scale_y, float shift_x,
                 float shift_y) {
        const Key key{glyph, bold, std::bit_cast<std::uint32_t>(scale_x), std::bit_cast<std::uint32_t>(scale_y),
                      std::bit_cast<std::uint32_t>(shift_x), std::bit_cast<std::uint32_t>(shift_y)};
        {
            const std::lock_guard lock(mutex_);
            if (const auto found = bitmaps_.find(key); found != bitmaps_.end()) return found->second;
        }
        // Rasterised outside the lock: another job's glyphs need not wait for it.
        auto made = std::make_shared<const font_face::GlyphCoverage>(
            face.rasterise(glyph, scale_x, scale_y, shift_x, shift_y));
        const std::lock_guard lock(mutex_);
        if (bitmaps_.size() >= kMaxBitmaps) bitmaps_.clear();
        return bitmaps_.emplace(key, std::move(made)).first->second;
    }

  private:
    static constexpr std::size_t kMaxBitmaps = 4096;

    struct Key {
        std::uint16_t glyph;
        bool bold;
        std::uint32_t scale_x, scale_y, shift_x, shift_y;  // the floats' bits: equal bits draw equal dots
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        std::size_t operator()(const Key& k) const {
            std::uint64_t h = k.glyph * 2u + (k.bold ? 1u : 0u);
            for (const std::uint32_t v : {k.scale_x, k.scale_y, k.shift_x, k.shift_y})
                h = (h ^ v) * 0x9E3779B97F4A7C15ull;
            return static_cast<std::size_t>(h ^ (h >> 29));
        }
    };
    std::mutex mutex_;
    std::unordered_map<Key, Coverage, Hash> bitmaps_;
};

void draw_glyph(const PlacedGlyph& glyph, float top, const Window& window) {
    const FontFace& face = face_of(glyph.style);
    const float origin_x = glyph.pen_x;
    const float origin_y = top + glyph.baseline;
    if (!(std::fabs(origin_x) < 1e9f) || !(std::fabs(origin_y) < 1e9f)) return;
    const float whole_x = std::floor(origin_x);
    const float whole_y = std::floor(origin_y);
    const float scale_x = glyph.style.horizontal / em_height(face);
    const float scale_y = glyph.style.vertical / em_height(face);
    // Skip glyphs whose every possible dot lies outside the window.
    const auto ink_top =
        static_cast<std::int64_t>(whole_y) - static_cast<std::int64_t>(face.y_max() * scale_y) - 2;
    const auto ink_bottom =
        static_cast<std::int64_t>(whole_y) - static_cast<std::int64_t>(face.y_min() * scale_y) + 2;
    if (ink_bottom < window.begin || ink_top >= window.end || whole_x >= static_cast<float>(window.width))
        return;
    const GlyphBitmaps::Coverage shared = GlyphBitmaps::shared().get(face, glyph.style.bold, glyph.glyph, scale_x, scale_y,
                                                      origin_x - whole_x, origin_y - whole_y);
    const font_face::GlyphCoverage& coverage = *shared;
    const auto& greys = ink_greys();
    // The part of the coverage inside the window, found once.
    const std::int64_t x0 = static_cast<std::int64_t>(whole_x) + coverage.left;
    const std::int64_t y0 = static_cast<std::int64_t>(whole_y) + coverage.top;
    const std::int64_t bottom = std::min<std::int64_t>(window.end, window.canvas_height);
    const std::int64_t first_j = std::max<std::int64_t>(0, std::int64_t{window.begin} - y0);
    const std::int64_t end_j = std::min<std::int64_t>(coverage.height, bottom - y0);
    const std::int64_t first_i = std::max<std::int64_t>(0, -x0);
    const std::int64_t end_i = std::min<std::int64_t>(coverage.width, std::int64_t{window.width} - x0);
    if (first_i >= end_i) return;
    for (std::int64_t j = first_j; j < end_j; ++j) {
        const std::uint8_t* row = coverage.coverage.data() + static_cast<std::size_t>(j) * coverage.width;
        std::uint8_t* line = &window.at(0, y0 + j);
        for (std::int64_t i = first_i; i < end_i; ++i) {
            std::uint8_t& dot = line[x0 + i];
            if (row[i] != 0) dot = std::min(dot, greys[row[i]]);
        }
    }
}

void draw_placeholder(const LaidOutRow& row, const Window& window) {
    const std::int64_t x0 = dot_of(row.x);
    const std::int64_t y0 = dot_of(row.top);
    const std::int64_t x1 = dot_of(row.x + row.width);
    const std::int64_t y1 = dot_of(row.top + row.height - margin);
    const auto set = [&](std::int64_t x, std::int64_t y) {
        if (window.holds(x, y)) window.at(x, y) = placeholder_grey;
    };
    const std::int64_t left = std::max<std::int64_t>(x0, -1);
    const std::int64_t right = std::min<std::int64_t>(x1, window.width);
    for (std::int64_t x = left; x <= right; ++x) {
        set(x, y0);
        set(x, y1);
    }
    const std::int64_t first = std::max<std::int64_t>(y0, window.begin);
    const std::int64_t last = std::min<std::int64_t>(y1, window.end);
    for (std::int64_t y = first; y <= last; ++y) {
        set(x0, y);
        set(x1, y);
    }
}

void draw_picture(const LaidOutRow& row, const Window& window) {
    const std::int64_t x0 = std::max<std::int64_t>(0, dot_of(row.x));
    const std::int64_t y0 = std::max<std::int64_t>(0, dot_of(row.top));
    const std::int64_t first = std::max<std::int64_t>(0, std::int64_t{window.begin} - y0);
    const std::int64_t end = std::min<std::int64_t>(row.picture_height, std::int64_t{window.end} - y0);
    if (first >= end || x0 >= window.width) return;
    if (!row.grey) return;
    const Image& picture = *row.grey;
    const std::uint32_t tw = row.picture_width;
    const auto dot = [&](std::int64_t px, std::int64_t py, std::uint8_t value) {
        const std::int64_t x = x0 + px;
        const std::int64_t y = y0 + py;
        if (window.holds(x, y)) window.at(x, y) = std::min(window.at(x, y), value);
    };
    if (picture.width == tw && picture.height == row.picture_height) {
        for (std::int64_t py = first; py < end; ++py)
            for (std::uint32_t px = 0; px < tw; ++px)
                dot(px, py, picture.pixels[static_cast<std::size_t>(py) * tw + px]);
        return;
    }
    // Too large to be held resampled whole: only the rows of this window.
    std::vector<std::uint8_t> lines(static_cast<std::size_t>(end - first) * tw);
    img_render::resample_grey_rows(picture, tw, row.picture_height, static_cast<std::uint32_t>(first),
                                   static_cast<std::uint32_t>(end), lines.data());
    for (std::int64_t py = first; py < end; ++py)
        for (std::uint32_t px = 0; px < tw; ++px) dot(px, py, lines[static_cast<std::size_t>(py - first) * tw + px]);
}

void draw_qr(const LaidOutRow& row, const Window& window) {
    const std::int64_t x0 = std::max<std::int64_t>(0, dot_of(row.x));
    const std::int64_t y0 = std::max<std::int64_t>(0, dot_of(row.top));
    const auto side = static_cast<std::int64_t>(row.height);
    if (y0 + side <= window.begin || y0 >= window.end) return;
    const auto& symbol = row.symbol;
    if (!symbol) return;
    const std::int64_t m = row.module;
    for (int r = 0; r < symbol->size; ++r) {
        const std::int64_t top = y0 + (r + quiet_zone) * m;
        if (top + m <= window.begin || top >= window.end) continue;
        for (int c = 0; c < symbol->size; ++c) {
            if (!symbol->is_dark(r, c)) continue;
            const std::int64_t left = x0 + (c + quiet_zone) * m;
            for (std::int64_t y = top; y < top + m; ++y)
                for (std::int64_t x = left; x < left + m; ++x)
                    if (window.holds(x, y)) window.at(x, y) = 0;
        }
    }
}

// Draws the canvas rows [begin, end) into `dots` ((end - begin) × width,
// white first). Every row is drawn in order over the same window, so any
// window holds exactly the dots of the whole canvas there.
// Text rows measured without their glyphs are laid out again from the
// layout when their ink reaches the window.
struct Source {
    const ReceiptLayout* layout = nullptr;
    std::uint32_t width_dots = 0;
};

// Which rows can reach a window of canvas rows, so that drawing a print-out
// window by window does not walk every row of it each time. Rows lie in
// order of their tops; a row draws no higher than `highest_offset` above its
// top, and reach[i] is the lowest dot any of rows 0..i may touch.
class RowReach {
  public:
    RowReach() = default;
    explicit RowReach(const MeasuredLayout& measured) {
        reach_.reserve(measured.rows.size());
        float lowest = -std::numeric_limits<float>::infinity();
        float previous_top = -std::numeric_limits<float>::infinity();
        for (const LaidOutRow& row : measured.rows) {
            const float below = std::max({row.height, row.ink_bottom, static_cast<float>(row.picture_height)});
            const float above = row.kind == RowKind::Text ? std::min(0.0f, row.ink_top) : 0.0f;
            // Odd figures (never made by measuring) leave every row drawn.
            if (!std::isfinite(row.top) || !std::isfinite(below) || !std::isfinite(above) ||
                row.top < previous_top) {
                reach_.clear();
                return;
            }
            previous_top = row.top;
            // Two dots of slack on either side for the rounding of coordinates.
            highest_offset_ = std::min(highest_offset_, above - 2.0f);
            lowest = std::max(lowest, row.top + below + 2.0f);
            reach_.push_back(lowest);
        }
        known_ = true;
    }

    // The rows [first, last) that may draw into canvas rows [begin, end).
    std::pair<std::size_t, std::size_t> rows_for(const MeasuredLayout& measured, std::uint32_t begin,
                                                 std::uint32_t end) const {
        if (!known_) return {0, measured.rows.size()};
        const auto first = static_cast<std::size_t>(
            std::lower_bound(reach_.begin(), reach_.end(), static_cast<float>(begin)) - reach_.begin());
        std::size_t last = first;
        while (last < measured.rows.size() && measured.rows[last].top + highest_offset_ < static_cast<float>(end))
            ++last;
        return {first, last};
    }

  private:
    bool known_ = false;
    std::vector<float> reach_;
    float highest_offset_ = 0;
};

void draw(const MeasuredLayout& measured, std::uint32_t begin, std::uint32_t end, std::uint8_t* dots,
          const Source& source = {}, const RowReach& reach = {}) {
    std::fill(dots, dots + static_cast<std::size_t>(end - begin) * measured.width, 255);
    const Window window{dots, measured.width, measured.height, begin, end};
    const auto [first, last] = reach.rows_for(measured, begin, end);
    for (std::size_t i = first; i < last; ++i) {
        const LaidOutRow& row = measured.rows[i];
        switch (row.kind) {
            case RowKind::Text:
                if (source.layout == nullptr) {
                    for (const auto& glyph : row.glyphs) draw_glyph(glyph, row.top, window);
                } else if (row.top + row.ink_bottom >= static_cast<float>(begin) &&
                           row.top + row.ink_top < static_cast<float>(end)) {
                    for (const auto& glyph : relayout(*source.layout, source.width_dots, i))
                        draw_glyph(glyph, row.top, window);
                }
                break;
            case RowKind::Picture:
                draw_picture(row, window);
                break;
            case RowKind::Qr:
                draw_qr(row, window);
                break;
            case RowKind::Placeholder:
                draw_placeholder(row, window);
                break;
        }
    }
}

}  // namespace

Image render_receipt_layout_as_image_with_assets(const ReceiptLayout& layout, std::uint32_t width_dots,
                                                 const std::optional<std::filesystem::path>& assets_dir) {
    const MeasuredLayout measured = measure_layout(layout, width_dots, assets_dir);
    Image image{measured.width, measured.height, 1, {}};
    image.pixels.resize(static_cast<std::size_t>(measured.width) * measured.height);
    draw(measured, 0, measured.height, image.pixels.data());
    return image;
}

struct RasterBands::State {
    const ReceiptLayout* layout = nullptr;
    std::uint32_t width_dots = 0;
    std::optional<std::filesystem::path> assets_dir;
    PictureFiles files;  // until loaded
    bool loaded = false;
    MeasuredLayout measured;  // without the glyphs of text rows
    std::uint32_t width = 0;  // of the raster: the paper's, or the canvas's when it fits
    std::uint32_t height = 0;
    std::optional<img_render::Taps> row_taps;  // when the canvas is shrunk to the paper
    std::optional<img_render::Taps> column_taps;
    img_render::RowDitherer ditherer{0};
    std::array<double, 256> luma{};
    std::uint32_t next_row = 0;
    RowReach reach;
    std::vector<std::uint8_t> grey;    // the rows being dithered
    std::vector<std::uint8_t> source;  // the canvas rows they are shrunk from
    std::vector<std::uint8_t> decided;  // black flags of the rows being dithered

    // The raster's size: the canvas's, shrunk to the paper when wider.
    void size_raster() {
        width = measured.width;
        height = measured.height;
        if (measured.width > width_dots) {
            width = width_dots;
            height = img_render::scaled_height(measured.width, measured.height, width_dots);
        }
    }

    // Grey rows [begin, end) of the printout at the raster's width, into `grey`.
    void draw_grey_rows(std::uint32_t begin, std::uint32_t end) {
        grey.resize(static_cast<std::size_t>(end - begin) * width);
        if (!row_taps) {
            draw(measured, begin, end, grey.data(), {layout, width_dots}, reach);
            return;
        }
        const std::uint32_t source_begin = row_taps->first(begin);
        const std::uint32_t source_end = row_taps->first(end - 1) + row_taps->count(end - 1);
        source.resize(static_cast<std::size_t>(source_end - source_begin) * measured.width);
        draw(measured, source_begin, source_end, source.data(), {layout, width_dots}, reach);
        std::vector<float> vertical(measured.width);
        for (std::uint32_t y = begin; y < end; ++y) {
            img_render::resample_vertical(*row_taps, y, source.data(), source_begin, measured.width,
                                          vertical.data());
            img_render::resample_horizontal(*column_taps, vertical.data(), 1, width,
                                            grey.data() + static_cast<std::size_t>(y - begin) * width);
        }
    }
};

RasterBands::RasterBands(const ReceiptLayout& layout, std::uint32_t width_dots,
                         const std::optional<std::filesystem::path>& assets_dir)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.layout = &layout;
    s.width_dots = width_dots;
    s.assets_dir = assets_dir;
    s.measured = measure(layout, width_dots, assets_dir, false, s.files);
    s.size_raster();
}

void RasterBands::load() {
    State& s = *state_;
    if (s.loaded) return;
    s.loaded = true;
    load_contents(s.measured, *s.layout, s.width_dots, s.assets_dir, s.files);
    PictureFiles().swap(s.files);
    s.size_raster();
    if (s.measured.width > s.width_dots) {
        s.row_taps.emplace(s.measured.height, s.height, img_render::Filter::Triangle);
        s.column_taps.emplace(s.measured.width, s.width, img_render::Filter::Triangle);
    }
    s.reach = RowReach(s.measured);
    s.ditherer = img_render::RowDitherer(s.width);
    s.decided.resize(img_render::RowDitherer::kMaxRows * s.width);
    for (int v = 0; v < 256; ++v) {
        const auto g = static_cast<std::uint8_t>(v);
        s.luma[static_cast<std::size_t>(v)] = img_render::luma(g, g, g);
    }
}

RasterBands::~RasterBands() = default;
RasterBands::RasterBands(RasterBands&&) noexcept = default;
RasterBands& RasterBands::operator=(RasterBands&&) noexcept = default;

std::uint32_t RasterBands::width() const {
    return state_->width;
}
std::uint32_t RasterBands::rows() const {
    return state_->height;
}
std::size_t RasterBands::byte_count() const {
    return img_render::raster_row_bytes(state_->width) * state_->height;
}

bool RasterBands::next_band(img_render::Raster& band) {
    load();
    State& s = *state_;
    const std::uint32_t begin = s.next_row;
    const std::uint32_t end =
        std::min(s.height, begin + std::min(s.height - begin, img_render::max_band_rows));
    band.width = s.width;
    band.height = end > begin ? end - begin : 0;
    const std::size_t row_bytes = img_render::raster_row_bytes(s.width);
    // Every byte is packed below, so the buffer only changes its size: a reused
    // one keeps its memory, and no band is allocated and faulted in afresh.
    band.bytes.resize(row_bytes * band.height);
    if (band.height == 0) return false;
    std::array<std::uint8_t*, img_render::RowDitherer::kMaxRows> blacks{};
    for (std::size_t i = 0; i < blacks.size(); ++i) blacks[i] = s.decided.data() + i * s.width;
    // The band is drawn a few rows at a time, so that a long print-out's grey
    // dots never all lie in memory at once.
    constexpr std::uint32_t kDrawnRows = 64;
    for (std::uint32_t chunk = begin; chunk < end; chunk += std::min(kDrawnRows, end - chunk)) {
        const std::uint32_t chunk_end = chunk + std::min(kDrawnRows, end - chunk);
        // One row more: dithering a row needs the next one's values.
        s.draw_grey_rows(chunk, std::min(s.height, chunk_end + 1));
        const auto load = [&](std::uint32_t y, double* into) {
            const std::uint8_t* row = s.grey.data() + static_cast<std::size_t>(y - chunk) * s.width;
            std::uint32_t x = 0;
            // Runs of blank paper, eight dots at a time.
            for (; x + 8 <= s.width; x += 8) {
                std::uint64_t eight = 0;
                std::memcpy(&eight, row + x, 8);
                if (eight == ~std::uint64_t{0}) {
                    std::fill(into + x, into + x + 8, s.luma[255]);
                } else {
                    for (std::uint32_t k = x; k < x + 8; ++k) into[k] = s.luma[row[k]];
                }
            }
            for (; x < s.width; ++x) into[x] = s.luma[row[x]];
        };
        if (chunk == 0) load(0, s.ditherer.current());
        for (std::uint32_t y = chunk; y < chunk_end;) {
            const auto count = std::min<std::uint32_t>(img_render::RowDitherer::kMaxRows, chunk_end - y);
            const bool has_below = y + count < s.height;
            for (std::uint32_t i = 1; i < count + (has_below ? 1 : 0); ++i) load(y + i, s.ditherer.row(i));
            s.ditherer.dither_rows(count, has_below, blacks.data());
            for (std::uint32_t i = 0; i < count; ++i) {
                img_render::pack_row(blacks[i], s.width, band.bytes.data() + (y + i - begin) * row_bytes);
            }
            y += count;
        }
    }
    s.next_row = end;
    return true;
}

}  // namespace pellico::print_layout
