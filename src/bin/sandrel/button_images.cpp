#include "src/bin/sandrel/button_images.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "base/src/base64.hpp"
#include "base/src/file_io.hpp"
#include "base/src/quoted.hpp"
#include "base/src/utf8.hpp"

namespace sandrel::rutnat {
namespace {

constexpr std::size_t kMaxImageBytes = 1024 * 1024;
constexpr std::array<std::string_view, 5> kExtensions = {"png", "jpg", "jpeg", "webp", "svg"};

bool permitted(std::string_view stored_name) {
    if (stored_name.empty() || stored_name.front() == '.') return false;
    const auto dot = stored_name.rfind('.');
    const std::string_view extension = dot == std::string_view::npos ? stored_name : stored_name.substr(dot + 1);
    return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

// The Base64 text of `data`: what follows the first "base64," (a data URL's
// head), white space at both ends taken off.
std::string_view base64_part(std::string_view data) {
    constexpr std::string_view kMarker = "base64,";
    if (const auto at = data.find(kMarker); at != std::string_view::npos) data.remove_prefix(at + kMarker.size());
    return base::utf8::trim(data);
}

}  // namespace

std::string sanitize_image_name(std::string_view wanted) {
    std::string name;
    for (const char32_t c : base::utf8::code_points(wanted)) {
        if (c >= U'A' && c <= U'Z') {
            name += static_cast<char>(c - U'A' + U'a');
        } else if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'-' || c == U'.') {
            name += static_cast<char>(c);
        } else {
            name += '_';
        }
    }
    return name;
}

base::Result<std::string, std::string> store_button_image(const std::filesystem::path& folder,
                                                          const nlohmann::ordered_json& body) {
    const auto* name = body.is_object() && body.contains("name") ? &body["name"] : nullptr;
    if (name == nullptr || !name->is_string()) return base::fail(std::string("namn saknas"));
    const auto& wanted = name->get_ref<const std::string&>();
    std::string stored = sanitize_image_name(wanted);
    if (!permitted(stored)) {
        return base::fail(base::quoted(wanted) + ": bilden måste vara png, jpg, webp eller svg");
    }
    const auto* data = body.contains("data") ? &body["data"] : nullptr;
    if (data == nullptr || !data->is_string()) return base::fail(std::string("bilden saknas"));
    auto bytes = base::base64::decode(base64_part(data->get_ref<const std::string&>()));
    if (!bytes) return base::fail("ogiltig bild: " + bytes.error().message);
    if (bytes->size() > kMaxImageBytes) {
        return base::fail(fmt::format("bilden är {} kB - högst {} kB", bytes->size() / 1024, kMaxImageBytes / 1024));
    }

    if (auto made = base::create_folders(folder); !made) return base::fail(std::move(made).error().message);
    // Through a temporary file, so that the till never shows half a picture.
    if (auto written = base::write_file_atomic(folder / stored, *bytes); !written) {
        return base::fail(written.error().message);
    }
    return stored;
}

std::vector<std::string> list_button_images(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // An entry that cannot be read is passed over, not the whole list.
    for (std::filesystem::directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec)) {
        std::error_code type_error;
        // is_regular_file follows a link, so a link to a picture counts.
        if (!entry->is_regular_file(type_error) || type_error) continue;
        std::string file_name = entry->path().filename().string();
        if (base::utf8::is_valid(file_name)) names.push_back(std::move(file_name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace sandrel::rutnat
