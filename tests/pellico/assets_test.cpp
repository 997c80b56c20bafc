#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pellico/src/assets.hpp"
#include "tests/pellico/png_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using pellico_test::png_bytes;
using pellico_test::png_header;
using testing::StartsWith;
using testing_support::TempDir;
namespace assets = pellico::assets;

constexpr const char* bad_characters = "asset id may only contain a-z, 0-9, '_' and '-'";
constexpr const char* bad_length = "asset id must be 1-32 characters";

// Opaque dots of one grey.
std::vector<std::uint8_t> filled(int width, int height, std::uint8_t grey) {
    std::vector<std::uint8_t> dots(static_cast<std::size_t>(width) * height * 4, grey);
    for (std::size_t i = 3; i < dots.size(); i += 4) dots[i] = 255;
    return dots;
}

TEST(assets, ids) {
    const struct {
        std::string id;
        const char* error;  // none when accepted
    } cases[] = {
        {"logo", nullptr},
        {"z_9-", nullptr},
        {std::string(32, 'a'), nullptr},
        {"", bad_length},
        {std::string(33, 'A'), bad_length},  // the length is looked at first
        {"Logo", bad_characters},
        {"logo.png", bad_characters},
        {"../logo", bad_characters},
        {"a/b", bad_characters},
        {"kaffe bröd", bad_characters},
    };
    for (const auto& c : cases) {
        const auto valid = assets::validate_id(c.id);
        if (c.error == nullptr) {
            EXPECT_TRUE(valid) << c.id;
        } else {
            ASSERT_FALSE(valid) << c.id;
            EXPECT_EQ(valid.error(), c.error) << c.id;
        }
    }
}

TEST(assets, png_headers) {
    std::string no_ihdr = png_header(4, 4);
    no_ihdr.replace(12, 4, "IDAT");
    std::string bad_signature = png_header(4, 4);
    bad_signature[1] = 'Q';
    std::string padded = png_header(300, 100);
    padded.resize(assets::max_png_bytes, '\0');
    const struct {
        std::string bytes;
        const char* error;
        std::uint32_t width = 0, height = 0;
    } cases[] = {
        {std::string(524289, 'x'),
         "image is larger than 524288 bytes"},  // the size comes before anything else
        {png_header(4, 4).substr(0, 23), "not a PNG (too short)"},
        {bad_signature, "not a PNG (bad signature)"},
        {no_ihdr, "not a PNG (no IHDR chunk)"},
        {png_header(0, 4), "PNG has zero width or height"},
        {png_header(4, 0), "PNG has zero width or height"},
        {png_header(300, 100).substr(0, 24), nullptr, 300, 100},  // nothing past the sizes is read
        {padded, nullptr, 300, 100},
        // Sizes no receipt prints are refused by the head alone.
        {png_header(65535, 70000), "picture of 65535x70000 dots is too large"},
        {png_header(4097, 1), "picture of 4097x1 dots is too large"},
        {png_header(1, 16385), "picture of 1x16385 dots is too large"},
        {png_header(4096, 16384, 0), nullptr, 4096, 16384},
        {png_header(4096, 4096), nullptr, 4096, 4096},
        // And so are those whose dots decode to more bytes than a picture may take.
        {png_header(4096, 16384),
         "picture of 4096x16384 dots in 4 channels is too large (268435456 bytes decoded, at most 67108864)"},
    };
    for (const auto& c : cases) {
        const auto size = assets::inspect_png(c.bytes);
        if (c.error == nullptr) {
            ASSERT_TRUE(size) << size.error();
            EXPECT_EQ(size->width, c.width);
            EXPECT_EQ(size->height, c.height);
        } else {
            ASSERT_FALSE(size) << c.error;
            EXPECT_EQ(size.error(), c.error);
        }
    }
}

TEST(assets, store_load_and_delete) {
    TempDir dir;
    const auto folder = dir.path() / "shop" / "assets";  // made with its parents
    const auto first = png_bytes(3, 2, filled(3, 2, 0));
    const auto second = png_bytes(5, 4, filled(5, 4, 255));

    const auto missing = assets::load_png(folder, "logo");
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(*missing);
    const auto nothing = assets::delete_png(folder, "logo");
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_FALSE(*nothing);

    ASSERT_TRUE(assets::store_png(folder, "logo", first));
    const auto stored = assets::store_png(folder, "logo", second);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->width, 5u);
    EXPECT_EQ(stored->height, 4u);
    EXPECT_EQ(TempDir::names(folder), std::set<std::string>{"logo.png"});
    const auto loaded = assets::load_png(folder, "logo");
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(**loaded, second);

    // Refused uploads leave the stored one as it was.
    EXPECT_EQ(assets::store_png(folder, "logo", "kaffe").error(), "not a PNG (too short)");
    EXPECT_EQ(assets::store_png(folder, "Logo", first).error(), bad_characters);
    EXPECT_EQ(TempDir::read(folder / "logo.png"), second);

    const auto removed = assets::delete_png(folder, "logo");
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_TRUE(*removed);
    EXPECT_FALSE(*assets::delete_png(folder, "logo"));
    EXPECT_TRUE(TempDir::names(folder).empty());
}

TEST(assets, every_operation_refuses_a_bad_id_and_touches_nothing) {
    TempDir dir;
    const auto folder = dir.path() / "assets";
    const auto outside = dir.write("logo.png", "outside");
    const auto png = png_bytes(2, 2, filled(2, 2, 0));
    for (const std::string id : {"../logo", "..", "", "a.b"}) {
        EXPECT_FALSE(assets::store_png(folder, id, png)) << id;
        EXPECT_FALSE(assets::load_png(folder, id)) << id;
        EXPECT_FALSE(assets::delete_png(folder, id)) << id;
    }
    EXPECT_EQ(TempDir::read(outside), "outside");
    EXPECT_FALSE(fs::exists(folder));
}

TEST(assets, a_link_out_of_the_folder_is_not_followed) {
    TempDir dir;
    const auto folder = dir.path() / "assets";
    fs::create_directories(folder);
    const auto secret = dir.write("secret.png", png_header(1, 1));
    fs::create_symlink(secret, folder / "logo.png");
    const auto loaded = assets::load_png(folder, "logo");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(),
              "could not read asset: " + (folder / "logo.png").string() + ": leads outside the asset folder");
    const auto stored = assets::store_png(folder, "logo", png_bytes(2, 2, filled(2, 2, 0)));
    ASSERT_FALSE(stored);
    EXPECT_THAT(stored.error(), StartsWith("could not write asset: "));
    EXPECT_EQ(TempDir::read(secret), png_header(1, 1));
    // A link that stays inside is an asset like any other.
    const auto inner = dir.write("assets/real.png", png_header(7, 7));
    fs::create_symlink(inner, folder / "alias.png");
    EXPECT_EQ(**assets::load_png(folder, "alias"), png_header(7, 7));
}

TEST(assets, file_system_failures_are_texts) {
    TempDir dir;
    const auto blocked = dir.write("file", "x");  // a file where the folder should be
    const auto png = png_bytes(2, 2, filled(2, 2, 0));
    EXPECT_THAT(assets::store_png(blocked / "assets", "logo", png).error(),
                StartsWith("could not create asset directory: "));
    // A folder in the asset's place can be neither read, replaced nor removed as a file.
    const auto folder = dir.path() / "assets";
    fs::create_directories(folder / "logo.png" / "inside");
    EXPECT_THAT(assets::load_png(folder, "logo").error(), StartsWith("could not read asset: "));
    EXPECT_THAT(assets::store_png(folder, "logo", png).error(), StartsWith("could not store asset: "));
    EXPECT_THAT(assets::delete_png(folder, "logo").error(), StartsWith("could not delete asset: "));
    EXPECT_EQ(TempDir::names(folder), std::set<std::string>{"logo.png"});  // no temporary file left
}

// Each thread stores its own picture: the asset is always one of them whole.
TEST(assets, concurrent_stores_of_one_id_never_mix) {
    TempDir dir;
    std::vector<std::string> pictures;
    for (int t = 0; t < 8; ++t) pictures.push_back(png_bytes(40 + t, 30, filled(40 + t, 30, static_cast<std::uint8_t>(t * 30))));
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                if (!assets::store_png(dir.path(), "logo", pictures[t])) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(8, 0));
    const auto stored = TempDir::read(dir.path() / "logo.png");
    EXPECT_NE(std::find(pictures.begin(), pictures.end(), stored), pictures.end());
    EXPECT_EQ(TempDir::names(dir.path()), std::set<std::string>{"logo.png"});
}

// A store cut short by the file size limit (as a full disk would) leaves the old asset.
TEST(assets, a_store_cut_short_leaves_the_old_asset_whole) {
    TempDir dir;
    const auto old = png_bytes(2, 2, filled(2, 2, 0));
    ASSERT_TRUE(assets::store_png(dir.path(), "logo", old));
    std::vector<std::uint8_t> noise(200 * 200 * 4);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 7919 % 251);
    const auto big = png_bytes(200, 200, noise);
    ASSERT_GT(big.size(), 1024u);
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const auto stored = assets::store_png(dir.path(), "logo", big);
        ::_exit(!stored && stored.error().rfind("could not write asset: ", 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the store did not fail with the write text";
    EXPECT_EQ(TempDir::read(dir.path() / "logo.png"), old);
    EXPECT_EQ(TempDir::names(dir.path()), std::set<std::string>{"logo.png"});
}

bool nv_dot(const pellico::escpos_commands::NvImage& image, std::uint32_t x, std::uint32_t y) {
    return (image.data.at(x * (image.height / 8) + y / 8) & (0x80 >> (y % 8))) != 0;
}

TEST(assets, nv_logo_sizes) {
    const struct {
        int width, height;
        std::uint32_t max_width;
        std::uint32_t nv_width, nv_height;
    } cases[] = {
        {600, 200, 384, 384, 128},  // scaled down to 384 x 128
        {300, 100, 384, 304, 104},  // kept, white margins up to multiples of 8
        {300, 100, 390, 304, 104},  // the limit is cut to a multiple of 8
        {300, 100, 8, 8, 8},        // 8 x 3 dots
        {16, 16, 16, 16, 16},
    };
    for (const auto& c : cases) {
        const auto image = assets::nv_logo_bytes(png_bytes(c.width, c.height, filled(c.width, c.height, 0)), c.max_width);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, c.nv_width) << c.width << " at " << c.max_width;
        EXPECT_EQ(image->height, c.nv_height) << c.width << " at " << c.max_width;
        EXPECT_EQ(image->data.size(), std::size_t{c.nv_width} * c.nv_height / 8);
    }
}

TEST(assets, nv_logo_is_laid_out_in_columns_with_white_margins) {
    const auto image = assets::nv_logo_bytes(png_bytes(300, 100, filled(300, 100, 0)), 384);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->data.size(), 3952u);
    for (std::uint32_t x = 0; x < 304; ++x) {
        for (std::uint32_t group = 0; group < 13; ++group) {
            // Rows 96-99 of the last group are the logo's, 100-103 margin.
            const std::uint8_t want = x >= 300 ? 0x00 : group < 12 ? 0xFF : 0xF0;
            ASSERT_EQ(image->data[x * 13 + group], want) << "column " << x << " group " << group;
        }
    }

    // Single dots find their bit: column by column, the top dot in bit 7.
    auto dots = filled(16, 16, 255);
    const auto paint = [&](int x, int y, std::uint8_t grey, std::uint8_t alpha) {
        auto* p = dots.data() + (y * 16 + x) * 4;
        p[0] = p[1] = p[2] = grey;
        p[3] = alpha;
    };
    paint(5, 10, 0, 255);
    paint(0, 0, 100, 255);   // dark enough
    paint(15, 15, 130, 255); // too light
    paint(7, 3, 0, 127);     // too transparent
    const auto small = assets::nv_logo_bytes(png_bytes(16, 16, dots), 384);
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(small->data[5 * 2 + 1], 0x20);
    EXPECT_EQ(small->data[0], 0x80);
    std::size_t black = 0;
    for (std::uint32_t x = 0; x < 16; ++x)
        for (std::uint32_t y = 0; y < 16; ++y) black += nv_dot(*small, x, y);
    EXPECT_EQ(black, 2u);
}

TEST(assets, nv_logo_refusals) {
    const auto logo = png_bytes(300, 100, filled(300, 100, 0));
    const struct {
        std::string bytes;
        std::uint32_t max_width;
        std::string error;
    } cases[] = {
        {logo, 7, "max_width 7 is less than one byte of dots"},
        {logo, 0, "max_width 0 is less than one byte of dots"},
        {png_header(65535, 65535), 384, "decode PNG: picture of 65535x65535 dots is too large"},
        // A chunk claiming a gigabyte that is not there is refused before any is set aside.
        {png_header(6, 4) + std::string("\x40\x00\x00\x1f" "IDAT", 8) + std::string(32, 'x'), 384,
         "decode PNG: the picture data is damaged"},
    };
    for (const auto& c : cases) {
        const auto image = assets::nv_logo_bytes(c.bytes, c.max_width);
        ASSERT_FALSE(image) << c.error;
        EXPECT_EQ(image.error(), c.error);
    }
    EXPECT_THAT(assets::nv_logo_bytes("not a picture", 384).error(), StartsWith("decode PNG: "));
}

TEST(assets, shown_folder) {
    TempDir dir;
    fs::create_directories(dir.path() / "real");
    fs::create_symlink(dir.path() / "real", dir.path() / "link");
    EXPECT_EQ(assets::shown_folder(dir.path() / "link"), fs::canonical(dir.path() / "real"));
    EXPECT_EQ(assets::shown_folder("no-such-assets"), fs::path("no-such-assets"));
}

}  // namespace
