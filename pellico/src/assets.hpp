#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/result.hpp"
#include "pellico/src/opened_file.hpp"
#include "pellico/src/escpos_commands.hpp"

// The images receipt layouts name (above all the shop logo, "logo"), one PNG
// file per id in the asset folder, and the logo in the column format an
// ESC/POS printer keeps in its NV memory. Plain blocking functions; every
// failure is a message text, nothing is logged here.
namespace pellico::assets {

// What an upload may weigh.
inline constexpr std::size_t max_png_bytes = 524288;

struct PngSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// 1-32 characters of a-z, 0-9, '_' and '-': an id never names a path elsewhere.
base::Result<void, std::string> validate_id(std::string_view id);

// The size a PNG's header gives, refused beyond what the service prints
// (picture_decode::fits); the rest of the file is not looked at.
base::Result<PngSize, std::string> inspect_png(std::string_view bytes);

// `<dir>/<id>.png` (the id is taken as it is: validate it first).
std::filesystem::path asset_file(const std::filesystem::path& dir, std::string_view id);

// The folder as a log line or the status report shows it: absolute with its
// links resolved, or as configured when that fails (it does not exist).
std::filesystem::path shown_folder(const std::filesystem::path& dir);

// Stores the PNG under `id`, replacing the previous one in one step; the
// previous one stays whole when anything fails.
base::Result<PngSize, std::string> store_png(const std::filesystem::path& dir, std::string_view id,
                                             std::string_view bytes);

// The stored bytes, or none when nothing is stored under `id`.
base::Result<std::optional<std::string>, std::string> load_png(const std::filesystem::path& dir,
                                                               std::string_view id);

// The same file opened instead, for an answer that sends it from disk.
base::Result<std::optional<OpenedFile>, std::string> open_png(const std::filesystem::path& dir,
                                                                   std::string_view id);

// True when a file was removed, false when there was none.
base::Result<bool, std::string> delete_png(const std::filesystem::path& dir, std::string_view id);

// The picture scaled down to `max_width` (cut to a multiple of 8) when wider,
// turned black and white by a fixed threshold and laid out in columns, with
// white dots added on the right and at the bottom up to multiples of 8.
base::Result<escpos_commands::NvImage, std::string> nv_logo_bytes(std::string_view bytes,
                                                                  std::uint32_t max_width);

}  // namespace pellico::assets
