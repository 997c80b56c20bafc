#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "pellico/src/img_render.hpp"
#include "pellico/src/picture_decode.hpp"

namespace {

using namespace pellico::img_render;

Image grey(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> dots) {
    return {width, height, 1, std::move(dots)};
}

Image rgba(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> dots) {
    return {width, height, 4, std::move(dots)};
}

// 1 for every black dot of a dithered image, row by row.
std::vector<int> blacks(const Image& image) {
    std::vector<int> out;
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        EXPECT_EQ(image.pixels[i + 3], 255);
        EXPECT_TRUE(image.pixels[i] == 0 || image.pixels[i] == 255);
        out.push_back(image.pixels[i] == 0 ? 1 : 0);
    }
    return out;
}

TEST(img_render, scale_image_never_enlarges) {
    for (const std::uint32_t width : {200u, 576u}) {
        const Image scaled = scale_image(grey(width, 3, std::vector<std::uint8_t>(width * 3, 7)), 576);
        EXPECT_EQ(scaled.width, width);
        EXPECT_EQ(scaled.height, 3u);
        ASSERT_EQ(scaled.channels, 4);
        EXPECT_EQ(scaled.pixels[0], 7);
        EXPECT_EQ(scaled.pixels[3], 255);
    }
}

TEST(img_render, scale_image_keeps_the_aspect_and_at_least_one_row) {
    const Image half = scale_image(grey(1152, 100, std::vector<std::uint8_t>(1152 * 100, 200)), 576);
    EXPECT_EQ(half.width, 576u);
    EXPECT_EQ(half.height, 50u);
    EXPECT_EQ(half.pixels[0], 200);  // a flat picture stays flat
    EXPECT_EQ(half.pixels[3], 255);

    const Image line = scale_image(rgba(1000, 1, std::vector<std::uint8_t>(4000, 255)), 10);
    EXPECT_EQ(line.width, 10u);
    EXPECT_EQ(line.height, 1u);
}

TEST(img_render, scale_image_averages_with_a_triangle_filter) {
    // Two dots into one: both weigh alike, alpha is resampled like colour.
    const Image scaled = scale_image(rgba(2, 1, {0, 0, 0, 0, 255, 255, 255, 255}), 1);
    ASSERT_EQ(scaled.pixels.size(), 4u);
    EXPECT_EQ(scaled.pixels[0], 128);  // 127.5 rounds away from zero
    EXPECT_EQ(scaled.pixels[3], 128);
}

TEST(img_render, dither_carries_the_error_to_the_right) {
    EXPECT_EQ(blacks(dither_floyd_steinberg(grey(2, 1, {100, 100}), 576)), (std::vector<int>{1, 0}));
    // 112 is black; 79 + 112 × 7/16 is exactly 128, which is white.
    EXPECT_EQ(blacks(dither_floyd_steinberg(grey(2, 1, {112, 79}), 576)), (std::vector<int>{1, 0}));
    // Grey 128 has a luma a hair below 128 in doubles: black.
    EXPECT_EQ(luma(128, 128, 128) < 128.0, true);
    EXPECT_EQ(blacks(dither_floyd_steinberg(grey(1, 1, {128}), 576)), (std::vector<int>{1}));
    EXPECT_EQ(blacks(dither_floyd_steinberg(grey(1, 1, {129}), 576)), (std::vector<int>{0}));
}

TEST(img_render, dither_of_a_one_dot_column_passes_five_sixteenths_down) {
    // 90 + 100 × 5/16 = 121.25: black; had 7/16 or 3/16 arrived it would be white.
    EXPECT_EQ(blacks(dither_floyd_steinberg(grey(1, 2, {100, 90}), 576)), (std::vector<int>{1, 1}));
    // 100 + 31.25 = 131.25: white.
    EXPECT_EQ(blacks(dither_floyd_steinberg(grey(1, 2, {100, 100}), 576)), (std::vector<int>{1, 0}));
}

TEST(img_render, dither_spreads_to_the_row_below) {
    // (0,0) = 100 is black (e = 100); (1,0) = 243.75 is white (e = -11.25).
    // (0,1) = 98 + 31.25 - 2.109375 = 127.140625: black only because the 3/16
    // of (1,0)'s error arrived; (1,1) = 120 + 6.25 - 3.515625 + 55.62 is white.
    const Image out = dither_floyd_steinberg(grey(2, 2, {100, 200, 98, 120}), 576);
    EXPECT_EQ(blacks(out), (std::vector<int>{1, 0, 1, 0}));
}

// Floyd-Steinberg over a whole buffer, every share added to its dot in the
// order the row-by-row ditherer adds them.
std::vector<int> reference_blacks(const Image& picture) {
    const std::size_t w = picture.width;
    const std::size_t h = picture.height;
    std::vector<double> dots(w * h);
    for (std::size_t i = 0; i < dots.size(); ++i)
        dots[i] = luma(picture.pixels[i], picture.pixels[i], picture.pixels[i]);
    std::vector<int> out;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const double v = dots[y * w + x];
            const bool black = v < 128.0;
            const double e = v - (black ? 0.0 : 255.0);
            out.push_back(black ? 1 : 0);
            if (x + 1 < w) dots[y * w + x + 1] += e * 7.0 * 0.0625;
            if (y + 1 == h) continue;
            if (x > 0) dots[(y + 1) * w + x - 1] += e * 3.0 * 0.0625;
            dots[(y + 1) * w + x] += e * 5.0 * 0.0625;
            if (x + 1 < w) dots[(y + 1) * w + x + 1] += e * 1.0 * 0.0625;
        }
    }
    return out;
}

// Blank paper and solid ink are decided without passing on an error; the
// dots after a grey one, which do carry error, must still get it.
TEST(img_render, dither_of_paper_and_ink_decides_as_the_full_sums_do) {
    std::uint32_t seed = 12345;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    std::vector<std::uint8_t> mixed(40 * 12);
    for (auto& dot : mixed) {
        const auto r = next() >> 16;
        dot = r % 4 == 0 ? 255 : r % 4 == 1 ? 0 : static_cast<std::uint8_t>(r >> 3);
    }
    std::vector<std::uint8_t> one_grey(9 * 4, 255);
    one_grey[4] = 200;
    std::vector<std::uint8_t> stripes(16 * 4);
    for (std::size_t i = 0; i < stripes.size(); ++i) stripes[i] = (i / 3) % 2 ? 0 : 255;
    std::vector<std::uint8_t> grey_line(12 * 3, 255);
    for (int x = 0; x < 12; ++x) grey_line[12 + x] = 130;
    const struct {
        const char* name;
        Image picture;
    } cases[] = {
        {"white", grey(10, 3, std::vector<std::uint8_t>(30, 255))},
        {"black", grey(10, 3, std::vector<std::uint8_t>(30, 0))},
        {"one grey dot on paper", grey(9, 4, one_grey)},
        {"ink and paper in stripes", grey(16, 4, stripes)},
        {"a grey line between paper", grey(12, 3, grey_line)},
        {"paper, ink and greys at random", grey(40, 12, mixed)},
        {"almost white and almost black", grey(4, 2, {254, 255, 1, 0, 255, 0, 255, 254})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(blacks(dither_floyd_steinberg(c.picture, 576)), reference_blacks(c.picture)) << c.name;
}

TEST(img_render, alpha_below_128_is_paper) {
    // Black dots with alpha 127 count as white, with 128 their colour decides.
    const Image seven = rgba(1, 1, {0, 0, 0, 127});
    const Image eight = rgba(1, 1, {0, 0, 0, 128});
    EXPECT_EQ(blacks(dither_floyd_steinberg(seven, 576)), (std::vector<int>{0}));
    EXPECT_EQ(blacks(dither_floyd_steinberg(eight, 576)), (std::vector<int>{1}));
    EXPECT_EQ(rgba_to_raster(seven).bytes, (std::vector<std::uint8_t>{0x00}));
    EXPECT_EQ(rgba_to_raster(eight).bytes, (std::vector<std::uint8_t>{0x80}));
}

TEST(img_render, raster_rows_are_width_plus_7_over_8_bytes) {
    const Raster wide = rgba_to_raster(rgba(576, 2, std::vector<std::uint8_t>(576 * 2 * 4, 255)));
    EXPECT_EQ(wide.bytes.size(), 72u * 2);
    EXPECT_EQ(wide.bytes, std::vector<std::uint8_t>(144, 0));  // all white: all 0

    std::vector<std::uint8_t> dots(577 * 4, 255);
    dots[576 * 4] = dots[576 * 4 + 1] = dots[576 * 4 + 2] = 0;  // the last dot black
    const Raster odd = rgba_to_raster(rgba(577, 1, dots));
    ASSERT_EQ(odd.bytes.size(), 73u);
    EXPECT_EQ(odd.bytes[72], 0x80);
    EXPECT_EQ(odd.width, 577u);
    EXPECT_EQ(odd.height, 1u);
}

TEST(img_render, raster_bits_run_from_the_most_significant) {
    std::vector<std::uint8_t> dots(9, 255);
    dots[0] = 0;
    dots[7] = 0;
    dots[8] = 0;
    EXPECT_EQ(rgba_to_raster(grey(9, 1, dots)).bytes, (std::vector<std::uint8_t>{0x81, 0x80}));
}

// A logo is resampled whole once and kept, unless too large to hold; then
// only the rows of each band are. Both must give the same dots: any slice of
// the rows equals those rows of the whole, enlarged or shrunk.
TEST(img_render, resampled_rows_are_alike_in_any_slice) {
    struct Case {
        std::uint32_t width, height, target_width, target_height;
    };
    const std::vector<Case> cases = {{300, 100, 224, 75}, {13, 7, 168, 90}, {2, 56, 20, 560}, {1, 1, 5, 1}};
    for (const auto& c : cases) {
        Image picture = grey(c.width, c.height, std::vector<std::uint8_t>(std::size_t{c.width} * c.height));
        for (std::size_t i = 0; i < picture.pixels.size(); ++i)
            picture.pixels[i] = static_cast<std::uint8_t>((i * 37 + i / c.width * 11) % 256);
        std::vector<std::uint8_t> whole(std::size_t{c.target_width} * c.target_height);
        resample_grey_rows(picture, c.target_width, c.target_height, 0, c.target_height, whole.data());
        for (std::uint32_t begin = 0; begin < c.target_height; begin += 7) {
            const std::uint32_t end = std::min(c.target_height, begin + 1 + begin % 5);
            std::vector<std::uint8_t> slice(std::size_t{end - begin} * c.target_width);
            resample_grey_rows(picture, c.target_width, c.target_height, begin, end, slice.data());
            EXPECT_TRUE(std::equal(slice.begin(), slice.end(), whole.begin() + std::size_t{begin} * c.target_width))
                << c.width << "x" << c.height << " rows " << begin << " to " << end;
        }
    }
}

// Packing takes eight dots at a time where it can: every dot's bit, at every
// place in a byte and on widths that end inside a byte, is the dot's own.
TEST(img_render, packed_rows_hold_each_dot_in_its_own_bit) {
    std::uint32_t seed = 11;
    for (const std::uint32_t width : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 576u}) {
        std::vector<std::uint8_t> black(width);
        for (auto& dot : black) {
            seed = seed * 1103515245u + 12345u;
            dot = (seed >> 16) % 2;
        }
        std::vector<std::uint8_t> packed(raster_row_bytes(width), 0xAA);
        pack_row(black.data(), width, packed.data());
        for (std::uint32_t x = 0; x < width; ++x)
            EXPECT_EQ((packed[x / 8] >> (7 - x % 8)) & 1, black[x]) << width << " " << x;
        for (std::uint32_t x = width; x < packed.size() * 8; ++x)
            EXPECT_EQ((packed[x / 8] >> (7 - x % 8)) & 1, 0) << "past the width " << width << " " << x;
    }
}

TEST(img_render, raster_of_a_dithered_picture_repeats_the_decision) {
    const Image picture = grey(5, 3, {10, 60, 120, 130, 250, 90, 128, 127, 200, 3, 255, 0, 64, 192, 100});
    const Image dithered = dither_floyd_steinberg(picture, 576);
    const Raster raster = rgba_to_raster(dithered);
    const std::vector<int> decided = blacks(dithered);
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 5; ++x)
            EXPECT_EQ((raster.bytes[y] >> (7 - x)) & 1, decided[y * 5 + x]) << x << "," << y;
}

// A picture is decoded in the channels its file holds; it must print alike
// whichever they are: grey as RGB, grey and alpha as RGBA.
TEST(img_render, a_picture_prints_alike_in_whichever_channels_its_file_holds) {
    constexpr int width = 40;
    constexpr int height = 30;
    const auto png = [](int channels, const std::vector<std::uint8_t>& dots) {
        std::string out;
        const auto append = [](void* to, void* data, int size) {
            static_cast<std::string*>(to)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
        };
        stbi_write_png_to_func(append, &out, width, height, channels, dots.data(), width * channels);
        return out;
    };
    // grey rising to the right, alpha rising downwards
    std::vector<std::uint8_t> g, ga, rgb, rgba_dots;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto v = static_cast<std::uint8_t>(x * 6);
            const auto a = static_cast<std::uint8_t>(y * 8 + 15);
            g.push_back(v);
            ga.insert(ga.end(), {v, a});
            rgb.insert(rgb.end(), {v, v, v});
            rgba_dots.insert(rgba_dots.end(), {v, v, v, a});
        }
    }
    struct Printed {
        std::vector<std::uint8_t> grey, shrunk, full;
    };
    const auto printed = [](const std::string& file) {
        const auto picture = pellico::picture_decode::decode(
            std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
        EXPECT_TRUE(picture);
        if (!picture) return Printed{};
        return Printed{pellico::picture_decode::grey_over_white(picture->view()).pixels,
                       rgba_to_raster(dither_floyd_steinberg(picture->view(), 16)).bytes,
                       rgba_to_raster(dither_floyd_steinberg(picture->view(), 576)).bytes};
    };
    const struct {
        const char* name;
        std::string file, same_as;
    } pairs[] = {{"grey as RGB", png(1, g), png(3, rgb)}, {"grey and alpha as RGBA", png(2, ga), png(4, rgba_dots)}};
    for (const auto& pair : pairs) {
        const auto a = printed(pair.file);
        const auto b = printed(pair.same_as);
        EXPECT_EQ(a.grey, b.grey) << pair.name;
        EXPECT_EQ(a.shrunk, b.shrunk) << pair.name;
        EXPECT_EQ(a.full, b.full) << pair.name;
        EXPECT_FALSE(a.grey.empty()) << pair.name;
    }
}

// Rows dithered several at a time decide every dot, and leave the row below
// them, as rows taken one by one do, on any width, with or without a row
// below them.
TEST(img_render, rows_at_once_decide_as_one_row_at_a_time) {
    std::uint32_t seed = 7;
    const auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (const std::uint32_t width : {0u, 1u, 2u, 3u, 5u, 9u, 576u}) {
        for (std::size_t count = 1; count <= RowDitherer::kMaxRows; ++count) {
            for (const bool has_below : {true, false}) {
                std::vector<std::vector<double>> rows(count + 1, std::vector<double>(width));
                for (auto& row : rows) {
                    // Blank paper, pure black and greys, so both of a dot's paths are taken.
                    for (auto& dot : row) dot = next() % 3 == 0 ? 255.0 : next() % 5 == 0 ? 0.0 : next() % 256;
                }
                const auto fill = [&](double* into, const std::vector<double>& row) {
                    std::copy(row.begin(), row.end(), into);
                };
                RowDitherer one(width), many(width);
                std::vector<std::vector<std::uint8_t>> expected(count, std::vector<std::uint8_t>(width));
                fill(one.current(), rows[0]);
                for (std::size_t i = 0; i < count; ++i) {
                    const bool below = i + 1 < count || has_below;
                    if (below) fill(one.following(), rows[i + 1]);
                    one.dither_row(below, expected[i].data());
                }
                std::vector<std::vector<std::uint8_t>> got(count, std::vector<std::uint8_t>(width));
                std::vector<std::uint8_t*> blacks;
                for (auto& row : got) blacks.push_back(row.data());
                for (std::size_t i = 0; i <= count; ++i) {
                    if (i < count || has_below) fill(many.row(i), rows[i]);
                }
                many.dither_rows(count, has_below, blacks.data());
                EXPECT_EQ(got, expected) << width << " " << count;
                if (has_below) {
                    EXPECT_TRUE(std::equal(one.current(), one.current() + width, many.current()))
                        << width << " " << count;
                }
            }
        }
    }
}

}  // namespace
