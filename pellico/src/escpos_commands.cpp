#include "pellico/src/escpos_commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pellico/src/img_render.hpp"
#include "pellico/src/qr_symbol.hpp"

namespace pellico::escpos_commands {

namespace {

void put_u16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// Byte by byte and by resize: g++ 12 reports overflows that are not there
// in vector::insert after a reserve.
void put(Bytes& out, std::initializer_list<std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) out.push_back(b);
}

template <typename Range>
void append(Bytes& out, const Range& bytes) {
    const std::size_t at = out.size();
    out.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

// Written by hand: std::from_chars takes no '+' and strtoul takes blanks, "0x"
// and '-', while USB ids follow the strict rules and their two messages.
base::Result<std::uint16_t, base::Error> parse_hex_id(std::string_view text) {
    if (text.empty()) return base::fail(base::Error{"empty ID"});
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return base::fail(base::Error{"invalid digit found in string"});
    std::uint32_t value = 0;
    bool too_large = false;
    for (const char c : digits) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return base::fail(base::Error{"invalid digit found in string"});
        if (!too_large) {
            value = value * 16 + digit;
            too_large = value > 0xFFFF;
        }
    }
    if (too_large) return base::fail(base::Error{"number too large to fit in target type"});
    return static_cast<std::uint16_t>(value);
}

std::array<std::uint8_t, 8> image_header(std::uint32_t width_dots, std::uint32_t rows) {
    const std::size_t row_bytes = img_render::raster_row_bytes(width_dots);
    return {0x1D,
            0x76,
            0x30,
            0x00,
            static_cast<std::uint8_t>(row_bytes & 0xFF),
            static_cast<std::uint8_t>((row_bytes >> 8) & 0xFF),
            static_cast<std::uint8_t>(rows & 0xFF),
            static_cast<std::uint8_t>((rows >> 8) & 0xFF)};
}

Bytes image_command(std::span<const std::uint8_t> raster, std::uint32_t width_dots, std::uint32_t rows) {
    Bytes out;
    out.reserve(raster.size() + 8);
    append(out, image_header(width_dots, rows));
    append(out, raster);
    return out;
}

base::Result<Bytes, base::Error> qr_code_command(std::string_view data, std::uint8_t module_size) {
    if (!qr_symbol::encode(data))
        return base::fail(
            base::Error{fmt::format("QR data of {} bytes does not fit in a QR code", data.size())});
    const std::uint8_t n = module_size == 0 ? 1 : (module_size > 16 ? 16 : module_size);
    Bytes out;
    out.reserve(data.size() + 41);
    put(out, {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00});
    put(out, {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, n});
    put(out, {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 0x31});
    put(out, {0x1D, 0x28, 0x6B});
    put_u16(out, static_cast<std::uint32_t>(data.size()) + 3);
    put(out, {0x31, 0x50, 0x30});
    append(out, data);
    put(out, {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30});
    return out;
}

base::Result<Bytes, base::Error> nv_define_command(const std::vector<NvImage>& images) {
    if (images.empty() || images.size() > 255)
        return base::fail(base::Error{fmt::format("FS q takes 1-255 images, got {}", images.size())});
    Bytes out;
    put(out, {0x1C, 0x71, static_cast<std::uint8_t>(images.size())});
    for (std::size_t i = 0; i < images.size(); ++i) {
        const NvImage& image = images[i];
        if (image.width % 8 != 0 || image.height % 8 != 0)
            return base::fail(base::Error{
                fmt::format("image {}: FS q needs both dimensions to be multiples of 8, got {}x{}", i,
                            image.width, image.height)});
        if (image.width < 1 || image.width > 8184 || image.height < 1 || image.height > 2304)
            return base::fail(base::Error{fmt::format("image {}: {}x{} px is outside what FS q accepts", i,
                                                      image.width, image.height)});
        const std::size_t expected = static_cast<std::size_t>(image.width / 8) * image.height;
        if (image.data.size() != expected)
            return base::fail(
                base::Error{fmt::format("image {}: expected {} bytes of data for {}x{}, got {}", i, expected,
                                        image.width, image.height, image.data.size())});
        put_u16(out, image.width / 8);
        put_u16(out, image.height / 8);
        append(out, image.data);
    }
    return out;
}

}  // namespace pellico::escpos_commands
