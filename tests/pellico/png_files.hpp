#pragma once

#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// PNG pictures for the tests of the renderer and the logo store: whole files
// from RGBA dots, and bare headers that claim a size.
namespace pellico_test {

inline void write_png(const std::filesystem::path& path, int width, int height,
                      const std::vector<std::uint8_t>& rgba) {
    ASSERT_TRUE(stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4));
}

// The PNG file of the dots, in memory.
inline std::string png_bytes(int width, int height, const std::vector<std::uint8_t>& rgba) {
    std::string out;
    const auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    };
    EXPECT_TRUE(stbi_write_png_to_func(append, &out, width, height, 4, rgba.data(), width * 4));
    return out;
}

// An all-black opaque picture as a PNG file, in memory.
inline std::string black_png(int width, int height) {
    std::vector<std::uint8_t> dots(static_cast<std::size_t>(width) * height * 4, 0);
    for (std::size_t i = 3; i < dots.size(); i += 4) dots[i] = 255;
    return png_bytes(width, height, dots);
}

inline std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

// A PNG signature and header chunk claiming a size, 8 bits a channel and
// a colour type (6 RGBA, 0 grey), and no pixels at all.
inline std::string png_header(std::uint32_t width, std::uint32_t height, char colour = 6) {
    const auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    const std::string chunk =
        "IHDR" + be32(width) + be32(height) + std::string{'\x08', colour} + std::string("\x00\x00\x00", 3);
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + chunk + be32(crc32(chunk));
}

}  // namespace pellico_test
