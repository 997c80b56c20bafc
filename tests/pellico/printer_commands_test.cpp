#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pellico/src/escpos_commands.hpp"
#include "pellico/src/starprnt_commands.hpp"

namespace {

using namespace pellico;
using Bytes = std::vector<std::uint8_t>;

Bytes head(const Bytes& bytes, std::size_t n) {
    return {bytes.begin(), bytes.begin() + static_cast<long>(n)};
}

TEST(printer_commands, parse_hex_id_keeps_the_strict_rules) {
    struct Case {
        std::string text;
        int id;  // -1: refused with `message`
        std::string message;
    };
    const std::vector<Case> cases = {
        {"04b8", 0x04B8, ""},
        {"04B8", 0x04B8, ""},
        {"+1f", 0x1F, ""},
        {"ffff", 0xFFFF, ""},
        {"0000000001", 1, ""},
        {"0x04b8", -1, "invalid digit found in string"},
        {" 04b8", -1, "invalid digit found in string"},
        {"04b8 ", -1, "invalid digit found in string"},
        {"-1", -1, "invalid digit found in string"},
        {"+", -1, "invalid digit found in string"},
        {"-", -1, "invalid digit found in string"},
        {"++1", -1, "invalid digit found in string"},
        {"g1", -1, "invalid digit found in string"},
        {"10000", -1, "number too large to fit in target type"},
        {"fffffffffffffffffffff", -1, "number too large to fit in target type"},
        {"", -1, "empty ID"},
    };
    for (const auto& c : cases) {
        const auto id = escpos_commands::parse_hex_id(c.text);
        if (c.id >= 0) {
            ASSERT_TRUE(id) << c.text;
            EXPECT_EQ(*id, c.id) << c.text;
        } else {
            ASSERT_FALSE(id) << c.text;
            EXPECT_EQ(id.error().message, c.message) << c.text;
        }
    }
}

TEST(printer_commands, image_command_is_gs_v_0_with_row_bytes_and_rows) {
    const Bytes raster(72 * 2000, 0xAA);
    const Bytes command = escpos_commands::image_command(raster, 576, 2000);
    EXPECT_EQ(head(command, 8), (Bytes{0x1D, 0x76, 0x30, 0x00, 0x48, 0x00, 0xD0, 0x07}));
    EXPECT_EQ(command.size(), raster.size() + 8);
    EXPECT_EQ(Bytes(command.begin() + 8, command.end()), raster);

    const Bytes narrow = escpos_commands::image_command(Bytes(63), 500, 1);
    EXPECT_EQ(narrow[4], 0x3F);
    EXPECT_EQ(narrow[5], 0x00);
}

TEST(printer_commands, qr_code_command_clamps_the_module_size_and_stores_the_data) {
    for (const auto& [asked, written] :
         std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {6, 6}, {16, 16}, {200, 16}}) {
        const auto command = escpos_commands::qr_code_command("abc", static_cast<std::uint8_t>(asked));
        ASSERT_TRUE(command);
        EXPECT_EQ((*command)[16], written) << asked;
    }
    const auto command = escpos_commands::qr_code_command("abc", 6);
    ASSERT_TRUE(command);
    const Bytes expected = {
        0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00,              // model 2
        0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, 0x06,                    // module size
        0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 0x31,                    // level M
        0x1D, 0x28, 0x6B, 0x06, 0x00, 0x31, 0x50, 0x30, 0x61, 0x62, 0x63,  // store
        0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30,                    // print
    };
    EXPECT_EQ(*command, expected);
    EXPECT_EQ(command->size(), 44u);
}

// A stored length that wrapped would send the rest of the data as commands.
TEST(printer_commands, qr_code_command_refuses_data_no_qr_code_holds) {
    const std::string fits(2331, '\x01');  // the bytes of a version-40 level-M symbol
    ASSERT_TRUE(escpos_commands::qr_code_command(fits, 6));
    const std::string too_long(2332, '\x01');
    const auto refused = escpos_commands::qr_code_command(too_long, 6);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "QR data of 2332 bytes does not fit in a QR code");
    const auto wrapping = escpos_commands::qr_code_command(std::string(70000, 'a'), 6);
    ASSERT_FALSE(wrapping);
    EXPECT_EQ(wrapping.error().message, "QR data of 70000 bytes does not fit in a QR code");
}

TEST(printer_commands, nv_define_command_checks_in_order) {
    using escpos_commands::NvImage;
    struct Case {
        std::vector<NvImage> images;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, "FS q takes 1-255 images, got 0"},
        {std::vector<NvImage>(256, NvImage{8, 8, Bytes(8)}), "FS q takes 1-255 images, got 256"},
        {{NvImage{100, 8, Bytes(100)}},
         "image 0: FS q needs both dimensions to be multiples of 8, got 100x8"},
        {{NvImage{8192, 8, Bytes(8192)}}, "image 0: 8192x8 px is outside what FS q accepts"},
        {{NvImage{8, 2312, Bytes(2312)}}, "image 0: 8x2312 px is outside what FS q accepts"},
        {{NvImage{0, 8, Bytes()}}, "image 0: 0x8 px is outside what FS q accepts"},
        {{NvImage{16, 16, Bytes(31)}}, "image 0: expected 32 bytes of data for 16x16, got 31"},
        {{NvImage{8, 8, Bytes(8)}, NvImage{12, 8, Bytes(12)}},
         "image 1: FS q needs both dimensions to be multiples of 8, got 12x8"},
    };
    for (const auto& c : cases) {
        const auto command = escpos_commands::nv_define_command(c.images);
        ASSERT_FALSE(command) << c.message;
        EXPECT_EQ(command.error().message, c.message);
    }
    const Bytes data(5760, 0x5A);
    const auto command = escpos_commands::nv_define_command({NvImage{384, 120, data}});
    ASSERT_TRUE(command) << command.error().message;
    EXPECT_EQ(head(*command, 7), (Bytes{0x1C, 0x71, 0x01, 0x30, 0x00, 0x0F, 0x00}));
    EXPECT_EQ(command->size(), 7u + 5760u);
}

TEST(printer_commands, raster_chunks_cut_at_2000_rows) {
    const Bytes raster(72 * 4500);
    const auto bands = starprnt_commands::raster_chunks(raster, 576, 4500);
    ASSERT_EQ(bands.size(), 3u);
    EXPECT_EQ(bands[0].rows, 2000u);
    EXPECT_EQ(bands[1].rows, 2000u);
    EXPECT_EQ(bands[2].rows, 500u);
    EXPECT_EQ(bands[1].bytes.data(), raster.data() + 72 * 2000);
    EXPECT_EQ(bands[2].bytes.size(), 72u * 500);

    EXPECT_TRUE(starprnt_commands::raster_chunks(raster, 576, 0).empty());

    // A raster shorter than its rows ends the last band early, starts none beyond.
    const Bytes short_raster(72 * 2100);
    const auto cut = starprnt_commands::raster_chunks(short_raster, 576, 4500);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[1].bytes.size(), 72u * 100);
    EXPECT_EQ(cut[1].rows, 2000u);
}

TEST(printer_commands, raster_command_is_esc_gs_s) {
    const Bytes band(72 * 2000, 0x11);
    const Bytes command = starprnt_commands::raster_command(band, 576, 2000);
    EXPECT_EQ(head(command, 9), (Bytes{0x1B, 0x1D, 0x53, 0x01, 0x48, 0x00, 0xD0, 0x07, 0x00}));
    EXPECT_EQ(command.size(), band.size() + 9);
}

}  // namespace
