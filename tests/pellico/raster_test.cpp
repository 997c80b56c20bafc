#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pellico/src/font_face.hpp"
#include "pellico/src/img_render.hpp"
#include "pellico/src/print_layout.hpp"
#include "pellico/src/qr_symbol.hpp"
#include "pellico/src/receipt_layout_types.hpp"
#include "tests/pellico/png_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace pellico;
using pellico_test::png_header;
using pellico_test::crc32;
using pellico_test::write_png;
using print_layout::RowKind;
using receipt_layout_types::ReceiptLayout;

ReceiptLayout layout_of(const std::string& rows, const std::string& footer = "[]") {
    auto layout = receipt_layout_types::from_json_text(R"({"receipt_width":"80mm","rows":)" + rows +
                                                       R"(,"footer":)" + footer + "}");
    EXPECT_TRUE(layout) << layout.error().message;
    return layout ? *layout : ReceiptLayout{};
}

std::string text_row(const std::string& style, const std::string& columns, const std::string& more = "") {
    return R"({"type":"text","style":")" + style + R"(","columns":)" + columns + more + "}";
}

// f32 as the renderer computes it: font units × size / (ascender - descender).
float scaled(int units, float size) {
    return static_cast<float>(units) * size / 2384.0f;
}

float right_edge(const print_layout::LaidOutRow& row) {
    const auto& last = row.glyphs.back();
    return last.pen_x + scaled(1233, last.style.horizontal);
}

std::uint8_t dot(const img_render::Image& image, std::uint32_t x, std::uint32_t y) {
    return image.pixels[static_cast<std::size_t>(y) * image.width + x];
}

// The band source's bytes, all bands together, packed one after the other into `band`.
std::vector<std::uint8_t> all_bands(print_layout::RasterBands& source, img_render::Raster& band,
                                    std::size_t* bands = nullptr) {
    std::vector<std::uint8_t> out;
    std::size_t count = 0;
    while (source.next_band(band)) {
        EXPECT_LE(band.height, img_render::max_band_rows);
        EXPECT_EQ(band.width, source.width());
        out.insert(out.end(), band.bytes.begin(), band.bytes.end());
        ++count;
    }
    EXPECT_EQ(out.size(), source.byte_count());
    EXPECT_EQ(out.size(), img_render::raster_row_bytes(source.width()) * source.rows());
    if (bands) *bands = count;
    return out;
}

std::vector<std::uint8_t> banded(const ReceiptLayout& layout, std::uint32_t width,
                                 const std::optional<std::filesystem::path>& assets,
                                 std::size_t* bands = nullptr) {
    print_layout::RasterBands source(layout, width, assets);
    img_render::Raster band;
    return all_bands(source, band, bands);
}

img_render::Raster whole(const ReceiptLayout& layout, std::uint32_t width,
                         const std::optional<std::filesystem::path>& assets) {
    return img_render::rgba_to_raster(img_render::dither_floyd_steinberg(
        print_layout::render_receipt_layout_as_image_with_assets(layout, width, assets), width));
}

TEST(raster_fonts, the_embedded_faces_have_the_receipt_metrics) {
    for (const auto* face : {&font_face::FontFace::regular(), &font_face::FontFace::bold()}) {
        EXPECT_EQ(face->units_per_em(), 2048);
        EXPECT_EQ(face->ascender(), 1901);
        EXPECT_EQ(face->descender(), -483);
        for (const char32_t c : {U'A', U'i', U'W', U'å', U' '})
            EXPECT_EQ(face->advance(face->glyph_for(c)), 1233);
        EXPECT_NE(face->glyph_for(U'ö'), 0);
        EXPECT_EQ(face->glyph_for(U'\U0001F600'), 0);  // missing: the missing-glyph shape
    }
}

TEST(raster_geometry, an_empty_layout_is_sixteen_white_rows) {
    const auto image =
        print_layout::render_receipt_layout_as_image_with_assets(layout_of("[]"), 576, std::nullopt);
    EXPECT_EQ(image.width, 576u);
    EXPECT_EQ(image.height, 16u);
    EXPECT_EQ(image.pixels, std::vector<std::uint8_t>(576 * 16, 255));
}

TEST(raster_geometry, one_normal_row_sits_on_its_baseline) {
    const auto layout = layout_of("[" + text_row("normal", R"(["Vara","2 st"])") + "]");
    const auto measured = print_layout::measure_layout(layout, 576, std::nullopt);
    EXPECT_EQ(measured.width, 576u);
    EXPECT_EQ(measured.height, 46u);
    ASSERT_EQ(measured.rows.size(), 1u);
    const auto& row = measured.rows[0];
    EXPECT_EQ(row.top, 8.0f);
    EXPECT_EQ(row.height, 30.0f);
    ASSERT_EQ(row.glyphs.size(), 4u);  // only the first column without stops
    EXPECT_EQ(row.glyphs[0].pen_x, 8.0f);
    EXPECT_EQ(row.glyphs[0].baseline, scaled(1901, 24));
    EXPECT_NEAR(row.glyphs[0].baseline, 19.1376f, 1e-4f);
    EXPECT_NEAR(row.glyphs[1].pen_x - row.glyphs[0].pen_x, 12.4128f, 1e-4f);

    // Ink lies between the row top and a little below the baseline.
    const auto image = print_layout::render_receipt_layout_as_image_with_assets(layout, 576, std::nullopt);
    std::uint32_t inked_top = 1000;
    std::uint32_t inked_bottom = 0;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x)
            if (dot(image, x, y) < 255) {
                inked_top = std::min(inked_top, y);
                inked_bottom = std::max(inked_bottom, y);
            }
    EXPECT_GE(inked_top, 8u);
    EXPECT_LE(inked_bottom, 28u);  // "Vara" has no descenders: ink ends at the baseline 27.14
}

TEST(raster_geometry, styles_choose_face_and_sizes) {
    struct Case {
        std::string style;
        float height;
        bool bold;
        float advance;
    };
    const std::vector<Case> cases = {
        {"header", 36, true, scaled(1233, 30)},     {"bold_total", 30, true, scaled(1233, 24)},
        {"dbl_size", 54, false, scaled(1233, 48)},  {"dbl_height", 54, false, scaled(1233, 24)},
        {"dbl_width", 30, false, scaled(1233, 48)}, {"normal", 30, false, scaled(1233, 24)},
        {"Header", 30, false, scaled(1233, 24)},
    };
    for (const auto& c : cases) {
        const auto measured = print_layout::measure_layout(
            layout_of("[" + text_row(c.style, R"(["ab"])") + "]"), 576, std::nullopt);
        const auto& row = measured.rows.at(0);
        EXPECT_EQ(row.height, c.height) << c.style;
        EXPECT_EQ(row.glyphs.at(0).style.bold, c.bold) << c.style;
        EXPECT_EQ(row.glyphs.at(1).pen_x - row.glyphs.at(0).pen_x, c.advance) << c.style;
    }
    EXPECT_NEAR(scaled(1233, 48), 24.8255f, 1e-4f);
}

TEST(raster_geometry, column_styles_raise_the_row_without_stops) {
    const auto measured = print_layout::measure_layout(
        layout_of("[" + text_row("normal", R"(["Summa","99:00"])", R"(,"column_styles":[null,"dbl_size"])") +
                  "]"),
        576, std::nullopt);
    const auto& row = measured.rows.at(0);
    EXPECT_EQ(row.height, 54.0f);
    EXPECT_EQ(row.glyphs.size(), 5u);  // the second column is not drawn
    EXPECT_EQ(row.glyphs[0].baseline, scaled(1901, 48));
    EXPECT_EQ(row.glyphs[0].style.horizontal, 24.0f);
}

// The amounts of every sale receipt: a right-aligned last column ends at the
// margin, and float noise there must not widen (and so rescale) the receipt.
TEST(raster_geometry, tabs_split_the_content_width) {
    const auto layout = layout_of("[" +
                                  text_row("normal", R"(["Kaffe","12:50"])",
                                           R"(,"tabs_percent":[0,50],"alignments":["left","right"])") +
                                  "]");
    const auto measured = print_layout::measure_layout(layout, 576, std::nullopt);
    const auto& row = measured.rows.at(0);
    EXPECT_EQ(row.glyphs.at(0).pen_x, 8.0f);
    EXPECT_NEAR(row.glyphs.at(5).pen_x, 568.0f - 5 * scaled(1233, 24), 1e-3f);
    EXPECT_NEAR(right_edge(row), 568.0f, 1e-3f);
    EXPECT_EQ(measured.width, 576u);
    print_layout::RasterBands bands(layout, 576, std::nullopt);
    EXPECT_EQ(bands.width(), 576u);
    EXPECT_EQ(bands.rows(), measured.height);  // not rescaled

    // Centred in column 1 (288 to 568).
    const auto centred = print_layout::measure_layout(
        layout_of(
            "[" +
            text_row("normal", R"(["a","b"])", R"(,"tabs_percent":[0,50],"alignments":["left","center"])") +
            "]"),
        576, std::nullopt);
    // Column 0 occupies its whole span, so column 1 starts a space after 288.
    const float x0 = 8.0f + 280.0f + scaled(1233, 24);
    EXPECT_EQ(centred.rows[0].glyphs.at(1).pen_x, x0 + ((568.0f - x0) - scaled(1233, 24)) * 0.5f);
}

TEST(raster_geometry, a_wide_first_column_pushes_the_next) {
    const auto measured = print_layout::measure_layout(
        layout_of("[" + text_row("normal", R"(["ABCDEFGHIJ","x"])", R"(,"tabs_percent":[0,10])") + "]"), 576,
        std::nullopt);
    const auto& row = measured.rows.at(0);
    // Column 0 spans 8 to 64 but its text is 124 dots wide.
    float width = 0;
    for (int i = 0; i < 10; ++i) width += scaled(1233, 24);
    EXPECT_EQ(row.glyphs.at(10).pen_x, 8.0f + width + scaled(1233, 24));
}

TEST(raster_geometry, text_past_the_margin_widens_the_canvas) {
    const auto fits = print_layout::measure_layout(
        layout_of("[" + text_row("normal", "[\"" + std::string(45, 'x') + "\"]") + "]"), 576, std::nullopt);
    EXPECT_EQ(fits.width, 576u);
    const auto wide = print_layout::measure_layout(
        layout_of("[" + text_row("normal", "[\"" + std::string(46, 'x') + "\"]") + "]"), 576, std::nullopt);
    EXPECT_EQ(wide.width, static_cast<std::uint32_t>(std::ceil(right_edge(wide.rows[0]) + 8.0f)));
    EXPECT_GT(wide.width, 576u);
    // Never wider than four papers: the rest is clipped.
    const auto huge = print_layout::measure_layout(
        layout_of("[" + text_row("normal", "[\"" + std::string(400, 'x') + "\"]") + "]"), 576, std::nullopt);
    EXPECT_EQ(huge.width, 4u * 576);
}

TEST(raster_geometry, footer_lines_follow_the_rows_left_aligned) {
    const auto measured = print_layout::measure_layout(
        layout_of("[" + text_row("header", R"(["Butik"])", R"(,"align":"center")") + "]", R"(["Tack!"])"),
        576, std::nullopt);
    ASSERT_EQ(measured.rows.size(), 2u);
    EXPECT_EQ(measured.rows[1].top, 8.0f + 36.0f);
    EXPECT_EQ(measured.rows[1].glyphs.at(0).pen_x, 8.0f);
    EXPECT_FALSE(measured.rows[1].glyphs.at(0).style.bold);
    EXPECT_EQ(measured.height, 8u + 36 + 30 + 8);
}

class raster_pictures : public ::testing::Test {
  protected:
    testing_support::TempDir assets;

    print_layout::MeasuredLayout measure(const std::string& rows, std::string* log = nullptr,
                                         std::uint32_t width = 576) {
        ::testing::internal::CaptureStderr();
        auto measured = print_layout::measure_layout(layout_of(rows), width, assets.path());
        const std::string written = ::testing::internal::GetCapturedStderr();
        if (log)
            *log = written;
        else
            EXPECT_EQ(written, "");
        return measured;
    }

    static std::string picture(const std::string& source, const std::string& align, double percent) {
        return R"({"type":"image","source":")" + source + R"(","align":")" + align + R"(","width_percent":)" +
               std::to_string(percent) + "}";
    }
};

TEST_F(raster_pictures, a_logo_at_forty_percent_is_centred) {
    std::vector<std::uint8_t> dots(300 * 100 * 4, 0);
    for (std::size_t i = 3; i < dots.size(); i += 4) dots[i] = 255;
    write_png(assets.path() / "logo.png", 300, 100, dots);
    const auto measured = measure("[" + picture("logo", "center", 40) + "]");
    const auto& row = measured.rows.at(0);
    EXPECT_EQ(row.kind, RowKind::Picture);
    EXPECT_EQ(row.x, 176.0f);
    EXPECT_EQ(row.width, 224.0f);
    EXPECT_EQ(row.picture_width, 224u);
    EXPECT_EQ(row.picture_height, 75u);  // 224 × 100 / 300 rounded
    EXPECT_EQ(row.height, 75.0f);
    EXPECT_EQ(measured.height, 8u + 75 + 8);

    const auto image = print_layout::render_receipt_layout_as_image_with_assets(
        layout_of("[" + picture("logo", "center", 40) + "]"), 576, assets.path());
    EXPECT_EQ(dot(image, 175, 40), 255);
    EXPECT_EQ(dot(image, 176 + 100, 40), 0);
    EXPECT_EQ(dot(image, 176 + 224, 40), 255);
}

// A transparent logo whose hidden dots are black prints white there, not as a black box.
TEST_F(raster_pictures, transparent_dots_print_as_paper) {
    std::vector<std::uint8_t> dots(8 * 8 * 4, 0);       // black, all transparent
    for (int i = 0; i < 4; ++i) dots[i * 4 + 3] = 255;  // but the first four dots opaque
    write_png(assets.path() / "glas.png", 8, 8, dots);
    const auto image = print_layout::render_receipt_layout_as_image_with_assets(
        layout_of("[" + picture("glas", "left", 0.1) + "]"), 576, assets.path());
    // t = max(1, 0.56): a picture 1 dot wide and 1 high at (8, 8)
    EXPECT_EQ(image.height, 17u);
    const auto wide = print_layout::render_receipt_layout_as_image_with_assets(
        layout_of("[" + picture("glas", "left", 8.0 / 560 * 100) + "]"), 576, assets.path());
    ASSERT_EQ(wide.height, 8u + 8 + 8);
    EXPECT_EQ(dot(wide, 8, 8), 0);
    EXPECT_EQ(dot(wide, 11, 8), 0);
    EXPECT_EQ(dot(wide, 12, 8), 255);
    EXPECT_EQ(dot(wide, 8, 12), 255);
}

TEST_F(raster_pictures, pictures_that_cannot_be_drawn_are_placeholders_with_a_line) {
    const std::string dir = assets.path().string();
    assets.write("trasig.png", "not a picture at all");
    assets.write("jatte.png", png_header(65535, 65535));
    assets.write("lang.png", png_header(16000, 8000));
    // A grey 6x4 PNG whose pixel data is no zlib stream (found by the fuzzer).
    assets.write("skadad.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x06\0\0\0\x04\x08\0\0\0\0"
                                          "\x88o\x11\x9f\0\0\0\x13IDAT\x01\0\x80\0\0\xff\0\0\0\0\0IEND\xae"
                                          "B`\x82\xf9\x04\x01\0\0\0\0",
                                          67));
    struct Case {
        std::string source;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"logo",
         "[Layout] kunde inte lasa " + dir + "/logo.png (No such file or directory) - ritar platshallare\n"},
        {"Logo", "[Layout] ogiltig bildreferens \"Logo\" - ritar platshallare\n"},
        {"a\\\"b", "[Layout] ogiltig bildreferens \"a\\\"b\" - ritar platshallare\n"},
        {std::string(33, 'a'),
         "[Layout] ogiltig bildreferens \"" + std::string(33, 'a') + "\" - ritar platshallare\n"},
        {"", "[Layout] ogiltig bildreferens \"\" - ritar platshallare\n"},
        {"jatte", "[Layout] kunde inte avkoda " + dir +
                      "/jatte.png (picture of 65535x65535 dots is too large) - ritar platshallare\n"},
        {"lang", "[Layout] kunde inte avkoda " + dir +
                     "/lang.png (picture of 16000x8000 dots is too large) - ritar platshallare\n"},
        {"skadad", "[Layout] kunde inte avkoda " + dir +
                       "/skadad.png (IDAT: incorrect header check) - ritar platshallare\n"},
    };
    for (const auto& c : cases) {
        std::string log;
        const auto measured = measure("[" + picture(c.source, "left", 50) + "]", &log);
        EXPECT_EQ(log, c.line) << c.source;
        EXPECT_EQ(measured.rows.at(0).kind, RowKind::Placeholder) << c.source;
        EXPECT_EQ(measured.rows.at(0).height, 60.0f);
        EXPECT_EQ(measured.rows.at(0).width, 280.0f);
    }
    std::string log;
    measure("[" + picture("trasig", "left", 50) + "]", &log);
    EXPECT_EQ(log.rfind("[Layout] kunde inte avkoda " + dir + "/trasig.png (", 0), 0u) << log;
    EXPECT_TRUE(log.ends_with(") - ritar platshallare\n")) << log;
}

TEST_F(raster_pictures, the_placeholder_box_is_52_high_in_grey_80) {
    ::testing::internal::CaptureStderr();
    const auto image = print_layout::render_receipt_layout_as_image_with_assets(
        layout_of("[" + picture("logo", "left", 50) + "]"), 576, assets.path());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(image.height, 8u + 60 + 8);
    for (const auto& [x, y] :
         std::vector<std::pair<int, int>>{{8, 8}, {288, 8}, {8, 60}, {288, 60}, {100, 8}, {8, 30}})
        EXPECT_EQ(dot(image, x, y), 80) << x << "," << y;
    EXPECT_EQ(dot(image, 100, 30), 255);  // only the outline
    EXPECT_EQ(dot(image, 8, 61), 255);
    EXPECT_EQ(dot(image, 289, 8), 255);
}

TEST_F(raster_pictures, without_an_asset_folder_or_too_wide_a_placeholder_is_silent) {
    const auto none =
        print_layout::measure_layout(layout_of("[" + picture("logo", "right", 50) + "]"), 576, std::nullopt);
    EXPECT_EQ(none.rows.at(0).kind, RowKind::Placeholder);
    EXPECT_EQ(none.rows.at(0).x, 288.0f);
    const auto wide = measure("[" + picture("logo", "left", 1000) + "]");
    EXPECT_EQ(wide.rows.at(0).kind, RowKind::Placeholder);
    EXPECT_EQ(wide.width, 4u * 576);  // clipped there
}

TEST(raster_qr, sixty_percent_gives_modules_of_ten) {
    const std::string data = "kvitto:12345-abcdefg";  // 20 bytes: version 2, 25 modules
    const auto measured = print_layout::measure_layout(
        layout_of(R"([{"type":"qr","data":")" + data + R"(","align":"center","width_percent":60}])"), 576,
        std::nullopt);
    const auto& row = measured.rows.at(0);
    EXPECT_EQ(row.kind, RowKind::Qr);
    EXPECT_EQ(row.module, 10u);
    EXPECT_EQ(row.width, 330.0f);
    EXPECT_EQ(row.height, 330.0f);
    EXPECT_EQ(row.x, 8.0f + 115.0f);

    const auto image = print_layout::render_receipt_layout_as_image_with_assets(
        layout_of(R"([{"type":"qr","data":")" + data + R"(","align":"left","width_percent":60}])"), 576,
        std::nullopt);
    EXPECT_EQ(image.height, 8u + 330 + 8);
    // The finder pattern's corner after four modules of quiet zone.
    EXPECT_EQ(dot(image, 8 + 39, 8 + 39), 255);
    EXPECT_EQ(dot(image, 8 + 40, 8 + 40), 0);
    EXPECT_EQ(dot(image, 8 + 49, 8 + 49), 0);
}

TEST(raster_qr, too_small_or_too_long_is_a_silent_placeholder) {
    ::testing::internal::CaptureStderr();
    const auto small = print_layout::measure_layout(
        layout_of(R"([{"type":"qr","data":"1","align":"left","width_percent":5}])"), 384, std::nullopt);
    const auto endless =
        print_layout::measure_layout(layout_of(R"([{"type":"qr","data":")" + std::string(3000, 'x') +
                                               R"(","align":"left","width_percent":90}])"),
                                     576, std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(small.rows.at(0).kind, RowKind::Placeholder);
    EXPECT_EQ(small.rows.at(0).height, 60.0f);
    EXPECT_EQ(small.rows.at(0).width, 0.05f * 368.0f);
    EXPECT_NEAR(small.rows.at(0).width, 18.4f, 1e-4f);
    EXPECT_EQ(endless.rows.at(0).kind, RowKind::Placeholder);
}

// Measuring sizes a code from its data's length and modes without encoding
// it: at every step from one version to the next, and past the last, the
// size it finds is the size encoding gives.
TEST(raster_qr, measuring_finds_the_size_encoding_gives) {
    for (const char c : {'7', 'K', 'x', '\0'}) {
        std::optional<int> before = pellico::qr_symbol::side("");
        for (std::size_t length = 1;; ++length) {
            const std::string data(length, c);
            const auto side = pellico::qr_symbol::side(data);
            if (side == before) continue;
            const auto encoded = pellico::qr_symbol::encode(data);
            const auto shorter = pellico::qr_symbol::encode(data.substr(1));
            ASSERT_EQ(encoded ? std::optional(encoded->size) : std::nullopt, side)
                << length << " of " << int{c};
            ASSERT_TRUE(shorter);
            ASSERT_EQ(shorter->size, before) << length - 1 << " of " << int{c};
            if (!side) break;
            before = side;
        }
        EXPECT_EQ(before, 177) << int{c};
    }
}

TEST_F(raster_pictures, the_format_is_recognised_by_content) {
    std::vector<std::uint8_t> dots(16 * 16 * 3, 0);
    ASSERT_TRUE(stbi_write_jpg((assets.path() / "foto.png").c_str(), 16, 16, 3, dots.data(), 90));
    const auto measured = measure("[" + picture("foto", "left", 50) + "]");
    EXPECT_EQ(measured.rows.at(0).kind, RowKind::Picture);
    EXPECT_EQ(measured.rows.at(0).picture_height, 280u);
}

TEST(raster_qr, a_code_wider_than_four_papers_is_a_placeholder) {
    const auto measured = print_layout::measure_layout(
        layout_of(R"([{"type":"qr","data":"1","align":"left","width_percent":500}])"), 576, std::nullopt);
    EXPECT_EQ(measured.rows.at(0).kind, RowKind::Placeholder);
    EXPECT_EQ(measured.width, 4u * 576);
}

class raster_bands : public raster_pictures {};

// Numbers no till writes still give a printout, and the same one both ways.
TEST_F(raster_bands, absurd_numbers_render_alike_without_failing) {
    const std::vector<std::string> rows = {
        R"([{"type":"qr","data":"x","align":"right","width_percent":1e300}])",
        R"([{"type":"image","source":"logo","align":"center","width_percent":-5}])",
        R"([{"type":"image","source":"logo","align":"center","width_percent":1e300}])",
        "[" +
            text_row("normal", R"(["a","b"])",
                     R"(,"tabs_percent":[1e300,-1e300],"alignments":["right","center"])") +
            "]",
        "[" + text_row("normal", R"(["a","b","c"])", R"(,"tabs_percent":[-50])") + "]",
    };
    for (const std::uint32_t width : {0u, 1u, 17u, 576u}) {
        for (const auto& row : rows) {
            ::testing::internal::CaptureStderr();
            const auto layout = layout_of(row);
            const auto raster = whole(layout, width, assets.path());
            EXPECT_EQ(banded(layout, width, assets.path()), raster.bytes) << width << " " << row;
            ::testing::internal::GetCapturedStderr();
        }
    }
}

TEST_F(raster_bands, text_only_equals_the_whole_image) {
    const auto layout =
        layout_of("[" + text_row("header", R"(["Kafé Åkerö"])", R"(,"align":"center")") + "," +
                      text_row("normal", R"(["Bulle","2 st","25:00"])",
                               R"(,"tabs_percent":[0,50,75],"alignments":["left","right","right"])") +
                      "," + text_row("dbl_size", R"(["TOTALT"])") + "," +
                      text_row("bold_total", R"(["Moms 12%"])") + "]",
                  R"(["Tack för besöket!"])");
    const auto raster = whole(layout, 576, std::nullopt);
    EXPECT_EQ(banded(layout, 576, std::nullopt), raster.bytes);
}

TEST_F(raster_bands, logo_and_qr_equal_the_whole_image) {
    std::vector<std::uint8_t> dots(300 * 100 * 4);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 300; ++x) {
            std::uint8_t* p = dots.data() + (y * 300 + x) * 4;
            p[0] = static_cast<std::uint8_t>(x * 255 / 299);
            p[1] = static_cast<std::uint8_t>(y * 2);
            p[2] = static_cast<std::uint8_t>((x + y) % 256);
            p[3] = static_cast<std::uint8_t>(x < 20 ? 0 : 255);
        }
    write_png(assets.path() / "logo.png", 300, 100, dots);
    const auto layout = layout_of(
        "[" + picture("logo", "center", 40) + "," + text_row("normal", R"(["Kvitto 12"])") +
        R"(,{"type":"qr","data":"https://example.se/k/12?åäö","align":"center","width_percent":60}])");
    for (const std::uint32_t width : {576u, 384u}) {
        const auto raster = whole(layout, width, assets.path());
        EXPECT_EQ(banded(layout, width, assets.path()), raster.bytes) << width;
    }
}

// The picture measured is the picture drawn: a logo replaced or removed
// while a long print-out is being sent changes nothing in it.
TEST_F(raster_bands, pictures_are_read_once_when_measured) {
    std::vector<std::uint8_t> dots(120 * 40 * 4);
    for (std::size_t i = 0; i < dots.size(); ++i) dots[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i * 7);
    write_png(assets.path() / "logo.png", 120, 40, dots);
    std::string rows = "[";
    for (int i = 0; i < 90; ++i) {
        rows += picture("logo", i % 2 ? "left" : "center", i % 3 ? 40 : 25) + ",";
        rows += text_row("normal", "[\"Rad " + std::to_string(i) + "\"]") + ",";
    }
    rows += R"({"type":"qr","data":"https://example.se/k/12","align":"center","width_percent":60}])";
    const auto layout = layout_of(rows);
    const auto raster = whole(layout, 576, assets.path());
    print_layout::RasterBands source(layout, 576, assets.path());
    std::filesystem::remove(assets.path() / "logo.png");
    std::size_t bands = 0;
    img_render::Raster band;
    EXPECT_EQ(all_bands(source, band, &bands), raster.bytes);
    EXPECT_GT(bands, 1u);
}

// Pictures are kept decoded from one receipt to the next, but a logo
// replaced between two receipts prints on the second, however it was replaced.
TEST_F(raster_bands, a_replaced_logo_prints_on_the_next_receipt) {
    const auto logo = [](int seed) {
        std::vector<std::uint8_t> dots(60 * 20 * 4);
        for (std::size_t i = 0; i < dots.size(); ++i)
            dots[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : (i / 4) * seed % 256);
        return pellico_test::png_bytes(60, 20, dots);
    };
    const auto layout = layout_of("[" + picture("logo", "center", 40) + "," + picture("logo", "left", 100) + "]");
    testing_support::TempDir fresh;
    fresh.write("logo.png", logo(2));
    const auto replaced = banded(layout, 576, fresh.path());

    struct Case {
        std::string how;
        std::function<void()> replace;
    };
    const std::vector<Case> cases = {
        {"renamed over", [&] {
             assets.write("new.png", logo(2));
             std::filesystem::rename(assets.path() / "new.png", assets.path() / "logo.png");
         }},
        {"rewritten in place", [&] {
             std::ofstream(assets.path() / "logo.png", std::ios::binary | std::ios::trunc) << logo(2);
         }},
    };
    for (const auto& c : cases) {
        assets.write("logo.png", logo(1));
        const auto before = banded(layout, 576, assets.path());
        EXPECT_NE(before, replaced) << c.how;
        c.replace();
        EXPECT_EQ(banded(layout, 576, assets.path()), replaced) << c.how;
    }
}

// Glyphs and pictures are kept for the whole service, which prints to
// several printers at once: receipts made side by side come out as made alone.
TEST_F(raster_bands, receipts_made_at_once_print_as_made_alone) {
    std::vector<std::uint8_t> dots(90 * 30 * 4);
    for (std::size_t i = 0; i < dots.size(); ++i) dots[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i * 5);
    write_png(assets.path() / "logo.png", 90, 30, dots);
    std::vector<ReceiptLayout> layouts;
    for (int k = 0; k < 4; ++k) {
        layouts.push_back(layout_of("[" + picture("logo", "center", 30.0 + k * 7) + "," +
                                    text_row(k % 2 ? "bold_total" : "normal",
                                             "[\"Kund " + std::to_string(k * 37) + " åäö\"]") +
                                    R"(,{"type":"qr","data":"https://example.se/k/)" + std::to_string(k) +
                                    R"(","align":"center","width_percent":40}])"));
    }
    constexpr int kRounds = 3;
    std::vector<std::vector<std::vector<std::uint8_t>>> together(layouts.size());
    std::vector<std::thread> printers;
    for (std::size_t k = 0; k < layouts.size(); ++k) {
        printers.emplace_back([&, k] {
            for (int round = 0; round < kRounds; ++round) {
                print_layout::RasterBands source(layouts[k], 576, assets.path());
                auto& bytes = together[k].emplace_back();
                img_render::Raster band;
                while (source.next_band(band))
                    bytes.insert(bytes.end(), band.bytes.begin(), band.bytes.end());
            }
        });
    }
    for (auto& printer : printers) printer.join();
    for (std::size_t k = 0; k < layouts.size(); ++k) {
        const auto alone = banded(layouts[k], 576, assets.path());
        for (const auto& bytes : together[k]) EXPECT_EQ(bytes, alone) << k;
    }
}

TEST_F(raster_bands, a_line_wider_than_the_paper_is_scaled_alike) {
    const auto layout = layout_of("[" + text_row("normal", "[\"" + std::string(60, 'W') + "\"]") + "," +
                                  text_row("dbl_size", R"(["Summa"])") + "]");
    const auto raster = whole(layout, 576, std::nullopt);
    print_layout::RasterBands source(layout, 576, std::nullopt);
    EXPECT_EQ(source.width(), 576u);
    EXPECT_EQ(raster.width, 576u);
    EXPECT_EQ(source.rows(), raster.height);
    EXPECT_EQ(banded(layout, 576, std::nullopt), raster.bytes);
}

TEST_F(raster_bands, more_than_4000_rows_come_in_bands_of_2000) {
    std::string rows = "[";
    for (int i = 0; i < 140; ++i) {
        if (i) rows += ",";
        rows += text_row(i % 7 == 0 ? "dbl_height" : "normal",
                         "[\"Rad " + std::to_string(i) + " ÅÄÖ\",\"" + std::to_string(i * 3) + ":00\"]",
                         R"(,"tabs_percent":[0,70],"alignments":["left","right"])");
    }
    rows += "," + std::string(R"({"type":"qr","data":"lång rad","align":"center","width_percent":30})") + "]";
    const auto layout = layout_of(rows);
    const auto raster = whole(layout, 576, std::nullopt);
    ASSERT_GT(raster.height, 4000u);
    std::size_t bands = 0;
    EXPECT_EQ(banded(layout, 576, std::nullopt, &bands), raster.bytes);
    EXPECT_EQ(bands, (raster.height + 1999) / 2000);
}

TEST_F(raster_bands, scaled_and_long_equals_the_whole_image) {
    std::string rows = "[";
    for (int i = 0; i < 200; ++i) {
        if (i) rows += ",";
        rows += text_row("dbl_width", "[\"" + std::string(30, static_cast<char>('a' + i % 26)) + "\"]");
    }
    rows += "]";
    const auto layout = layout_of(rows);
    const auto raster = whole(layout, 384, std::nullopt);
    std::size_t bands = 0;
    EXPECT_EQ(banded(layout, 384, std::nullopt, &bands), raster.bytes);
    EXPECT_GT(bands, 1u);
}

// A print job keeps one band buffer, and a caller may keep it for the next
// job: what an earlier, longer or wider band left in it never reaches the
// printer, and the buffer is left without rows once a job is through.
TEST_F(raster_bands, a_band_buffer_kept_from_job_to_job_changes_no_byte) {
    std::string long_rows = "[";
    for (int i = 0; i < 120; ++i) {
        if (i) long_rows += ",";
        long_rows += text_row(i % 5 == 0 ? "dbl_size" : "normal", "[\"Rad " + std::to_string(i) + " ÅÄÖ\"]");
    }
    long_rows += "]";
    struct Job {
        std::string what;
        std::string rows;
        std::uint32_t width;
    };
    const std::vector<Job> jobs = {
        {"several bands, the last one short", long_rows, 576},
        {"one short band on paper whose rows end in a partly used byte",
         "[" + text_row("dbl_width", R"(["Summa 99:50"])") + "]", 380},
        {"a line wider than the paper, shrunk to it",
         "[" + text_row("normal", "[\"" + std::string(60, 'W') + "\"]") + "]", 576},
        {"several bands again", long_rows, 384},
    };
    img_render::Raster band{std::vector<std::uint8_t>(72 * 2000 + 999, 0xFF), 9999, 9999};
    for (const auto& job : jobs) {
        const auto layout = layout_of(job.rows);
        print_layout::RasterBands source(layout, job.width, std::nullopt);
        EXPECT_EQ(all_bands(source, band), whole(layout, job.width, std::nullopt).bytes) << job.what;
        EXPECT_EQ(band.height, 0u) << job.what;
        EXPECT_TRUE(band.bytes.empty()) << job.what;
        EXPECT_FALSE(source.next_band(band)) << job.what;
    }
}

}  // namespace

// The bands of whole receipts, pinned by their CRC-32: drawing, scaling,
// dithering and packing may be made faster, never different. Each row names
// what it prints; the pictures are made here, so the figures hold anywhere.
TEST_F(raster_bands, receipts_print_exactly_as_pinned) {
    std::vector<std::uint8_t> logo(300 * 100 * 4);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 300; ++x) {
            std::uint8_t* p = logo.data() + (y * 300 + x) * 4;
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>((x * y) % 256);
            p[3] = 255;
        }
    write_png(assets.path() / "logo.png", 300, 100, logo);
    std::vector<std::uint8_t> glass(13 * 7 * 4);
    for (std::size_t i = 0; i < glass.size(); ++i)
        glass[i] = static_cast<std::uint8_t>(i % 4 == 3 ? (i * 37) % 256 : (i * 11) % 256);
    write_png(assets.path() / "glas.png", 13, 7, glass);
    std::vector<std::uint8_t> pole(2 * 56 * 4, 255);
    for (std::size_t i = 0; i < pole.size(); i += 4) pole[i] = pole[i + 1] = static_cast<std::uint8_t>(i * 3 % 256);
    write_png(assets.path() / "stang.png", 2, 56, pole);

    std::string amounts;
    for (int k = 0; k < 38; ++k)
        amounts += "," + text_row(k % 9 == 0 ? "bold_total" : "normal",
                                  "[\"Vara nummer " + std::to_string(k) + " åäö\",\"" + std::to_string(k * 7) +
                                      ":" + std::to_string(10 + k % 90) + "\"]",
                                  R"(,"tabs_percent":[0,60],"alignments":["left","right"])");
    const std::string typical = "[" + picture("logo", "center", 40) + "," +
                                text_row("header", R"(["Kafé Åkerö"])", R"(,"align":"center")") + amounts + "," +
                                text_row("dbl_size", R"(["TOTALT 412:00"])", R"(,"align":"right")") +
                                R"(,{"type":"qr","data":"https://kvitto.example.se/v/000123?k=4711",)"
                                R"("align":"center","width_percent":60}])";
    struct Case {
        std::string name;
        std::string rows;
        std::uint32_t width;
        std::uint32_t crc;
    };
    const std::vector<Case> cases = {
        {"a typical receipt: logo, forty rows, QR", typical, 576, 0x03FFD2BC},
        {"the same on narrow paper", typical, 384, 0x1A1A40CB},
        {"a line wider than the paper, shrunk to it",
         "[" + text_row("normal", "[\"" + std::string(60, 'W') + "\"]") + "," +
             text_row("dbl_width", R"(["Summa 99:50"])") + "]",
         576, 0xF4AA94BA},
        {"a small see-through picture enlarged, and shrunk",
         "[" + picture("glas", "left", 30) + "," + picture("glas", "right", 1.5) + "," +
             picture("glas", "center", 0) + "]",
         576, 0x0D6CC18D},
        {"characters outside the font, styles per column",
         "[" +
             text_row("normal", R"(["漢字 ☃ €", "x"])",
                      R"(,"column_styles":["dbl_height","bold_total"],"tabs_percent":[0,80])") +
             "," + text_row("dbl_size", R"(["Ω≈ç√∫"])", R"(,"align":"center")") + "]",
         576, 0x3F37A8FE},
        {"a picture too tall to be held resampled, drawn a band at a time",
         "[" + picture("stang", "center", 100) + "]", 576, 0xD32640B5},
        {"a QR that does not fit, and one that does",
         R"([{"type":"qr","data":")" + std::string(400, 'q') +
             R"(","align":"center","width_percent":10},{"type":"qr","data":"lång rad","align":"left","width_percent":35}])",
         576, 0xA5CB7C44},
    };
    for (const auto& c : cases) {
        const auto layout = layout_of(c.rows, R"(["Tack för besöket!","Välkommen åter"])");
        const auto bytes = banded(layout, c.width, assets.path());
        EXPECT_EQ(crc32(std::string(bytes.begin(), bytes.end())), c.crc) << c.name;
        EXPECT_EQ(whole(layout, c.width, assets.path()).bytes, bytes) << c.name;
    }
}
