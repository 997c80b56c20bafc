#include "src/bin/morvane/http_static.hpp"

#include <algorithm>
#include <array>

#include "src/http_util.hpp"

namespace morvane::http {
namespace {

// The settings files the browser draws the panel from; the others (logic
// settings, company data, keys) stay private.
constexpr std::array<std::string_view, 7> kServedConfigFiles = {
    "panel_layout.json",    "key_bindings.json",      "item_area_grid.json",
    "panel_positions.json", "function_concepts.json", "extended_product_groups.json",
    "web_keymap.json",
};

constexpr std::string_view kConfigPrefix = "/config/";
constexpr std::string_view kButtonImagesPrefix = "button_images/";

std::string_view without_leading_slashes(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return path;
}

// A client folder beside web_client, in the data directory.
std::optional<StaticTarget> sibling_client(std::string_view rest, const std::filesystem::path& web_client_dir,
                                           std::string_view folder) {
    const auto data_dir = web_client_dir.parent_path();
    if (data_dir.empty()) return std::nullopt;
    rest = without_leading_slashes(rest);
    return StaticTarget{data_dir / folder, rest.empty() ? "index.html" : std::string(rest)};
}

}  // namespace

std::optional<StaticTarget> static_target(std::string_view request_path,
                                          const std::filesystem::path& web_client_dir,
                                          const std::filesystem::path& config_dir) {
    std::string_view path = request_path.substr(0, request_path.find('?'));
    if (path == "/") path = "/index.html";

    if (path.starts_with(kConfigPrefix)) {
        const std::string_view rest = path.substr(kConfigPrefix.size());
        if (std::find(kServedConfigFiles.begin(), kServedConfigFiles.end(), rest) !=
            kServedConfigFiles.end()) {
            return StaticTarget{config_dir, std::string(rest)};
        }
        if (rest.starts_with(kButtonImagesPrefix)) {
            const std::string_view image = rest.substr(kButtonImagesPrefix.size());
            if (!image.empty() && image.find('/') == std::string_view::npos &&
                image.find("..") == std::string_view::npos) {
                return StaticTarget{config_dir / "button_images", std::string(image),
                                    tovarn::http_util::kPictureHeaders};
            }
        }
        return std::nullopt;
    }
    if (path.starts_with("/customer"))
        return sibling_client(path.substr(9), web_client_dir, "web_client_customer");
    if (path.starts_with("/gl")) return sibling_client(path.substr(3), web_client_dir, "web_client_gl");
    return StaticTarget{web_client_dir, std::string(without_leading_slashes(path))};
}

}  // namespace morvane::http
