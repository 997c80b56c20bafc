#include "pellico/src/assets.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>

#include "base/src/file_io.hpp"
#include "pellico/src/folder_bounds.hpp"
#include "pellico/src/img_render.hpp"
#include "pellico/src/picture_decode.hpp"

namespace pellico::assets {
namespace {

constexpr std::size_t max_id_length = 32;
constexpr std::string_view png_signature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view outside = "leads outside the asset folder";

std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

std::uint32_t round_up_to_byte(std::uint32_t dots) { return (dots + 7) / 8 * 8; }

bool raster_dot(const img_render::Raster& raster, std::uint32_t x, std::uint32_t y) {
    if (x >= raster.width || y >= raster.height) return false;
    const auto byte = raster.bytes[y * img_render::raster_row_bytes(raster.width) + x / 8];
    return (byte & (0x80 >> (x % 8))) != 0;
}

}  // namespace

base::Result<void, std::string> validate_id(std::string_view id) {
    if (id.empty() || id.size() > max_id_length) return base::fail(std::string("asset id must be 1-32 characters"));
    const bool allowed = std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    if (!allowed) return base::fail(std::string("asset id may only contain a-z, 0-9, '_' and '-'"));
    return {};
}

base::Result<PngSize, std::string> inspect_png(std::string_view bytes) {
    if (bytes.size() > max_png_bytes) return base::fail(fmt::format("image is larger than {} bytes", max_png_bytes));
    if (bytes.size() < 24) return base::fail(std::string("not a PNG (too short)"));
    if (bytes.substr(0, 8) != png_signature) return base::fail(std::string("not a PNG (bad signature)"));
    if (bytes.substr(12, 4) != "IHDR") return base::fail(std::string("not a PNG (no IHDR chunk)"));
    const PngSize size{big_endian_u32(bytes, 16), big_endian_u32(bytes, 20)};
    if (size.width == 0 || size.height == 0) return base::fail(std::string("PNG has zero width or height"));
    // Only the head is read here: a picture that could never be printed is not kept.
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto claimed = picture_decode::declared_size({data, bytes.size()});
    if (claimed && !picture_decode::fits(*claimed))
        return base::fail(picture_decode::too_large(*claimed).message);
    return size;
}

std::filesystem::path asset_file(const std::filesystem::path& dir, std::string_view id) {
    return dir / (std::string(id) + ".png");
}

std::filesystem::path shown_folder(const std::filesystem::path& dir) {
    std::error_code error;
    auto canonical = std::filesystem::canonical(dir, error);
    return error ? dir : canonical;
}

base::Result<PngSize, std::string> store_png(const std::filesystem::path& dir, std::string_view id,
                                             std::string_view bytes) {
    if (auto valid = validate_id(id); !valid) return base::fail(std::move(valid).error());
    const auto size = inspect_png(bytes);
    if (!size) return size;
    if (auto made = base::create_folders(dir); !made) {
        return base::fail(fmt::format("could not create asset directory: {}", made.error().message));
    }
    const auto file = asset_file(dir, id);
    if (folder_bounds::leads_outside(dir, file)) {
        return base::fail(fmt::format("could not write asset: {}: {}", file.string(), outside));
    }
    // A unique temporary file per store: two uploads of one id at the same
    // moment never write into each other's bytes.
    auto replaced = base::replace_file_atomic(file, bytes);
    if (!replaced) {
        return base::fail(fmt::format("could not {} asset: {}", replaced.error().renaming ? "store" : "write",
                                      replaced.error().message));
    }
    return size;
}

namespace {

// Reads the stored file of `id` with `read` (a base file function); none
// when nothing is stored.
template <typename Value, typename Read>
base::Result<std::optional<Value>, std::string> stored_file(const std::filesystem::path& dir, std::string_view id,
                                                            Read read) {
    if (auto valid = validate_id(id); !valid) return base::fail(std::move(valid).error());
    const auto file = asset_file(dir, id);
    if (folder_bounds::leads_outside(dir, file)) {
        return base::fail(fmt::format("could not read asset: {}: {}", file.string(), outside));
    }
    auto got = read(file);
    if (!got) {
        if (got.error().not_found) return std::optional<Value>();
        return base::fail(fmt::format("could not read asset: {}", got.error().message));
    }
    return std::optional<Value>(std::move(*got));
}

}  // namespace

base::Result<std::optional<std::string>, std::string> load_png(const std::filesystem::path& dir,
                                                               std::string_view id) {
    return stored_file<std::string>(dir, id, [](const std::filesystem::path& file) { return base::read_file(file); });
}

base::Result<std::optional<OpenedFile>, std::string> open_png(const std::filesystem::path& dir,
                                                                   std::string_view id) {
    return stored_file<OpenedFile>(dir, id,
                                         [](const std::filesystem::path& file) { return open_regular_file(file); });
}

base::Result<bool, std::string> delete_png(const std::filesystem::path& dir, std::string_view id) {
    if (auto valid = validate_id(id); !valid) return base::fail(std::move(valid).error());
    // Removing the folder's entry follows no link: nothing outside is touched.
    const auto file = asset_file(dir, id);
    if (::unlink(file.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    return base::fail(fmt::format("could not delete asset: {}", std::strerror(errno)));
}

base::Result<escpos_commands::NvImage, std::string> nv_logo_bytes(std::string_view bytes,
                                                                  std::uint32_t max_width) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto picture = picture_decode::decode({data, bytes.size()});
    if (!picture) return base::fail(fmt::format("decode PNG: {}", picture.error().message));
    const std::uint32_t width_limit = max_width / 8 * 8;
    if (width_limit == 0) return base::fail(fmt::format("max_width {} is less than one byte of dots", max_width));
    const auto raster = img_render::rgba_to_raster(img_render::scale_image(picture->view(), width_limit));
    escpos_commands::NvImage image{round_up_to_byte(raster.width), round_up_to_byte(raster.height), {}};
    image.data.reserve(static_cast<std::size_t>(image.width) * image.height / 8);
    for (std::uint32_t x = 0; x < image.width; ++x) {
        for (std::uint32_t top = 0; top < image.height; top += 8) {
            std::uint8_t byte = 0;
            for (std::uint32_t bit = 0; bit < 8; ++bit) {
                if (raster_dot(raster, x, top + bit)) byte |= static_cast<std::uint8_t>(0x80 >> bit);
            }
            image.data.push_back(byte);
        }
    }
    return image;
}

}  // namespace pellico::assets
