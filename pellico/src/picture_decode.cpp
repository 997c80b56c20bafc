#include "pellico/src/picture_decode.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include <fmt/format.h>
#include <stb_image.h>

namespace pellico::picture_decode {

base::Result<img_render::Image, base::Error> decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return base::fail(base::Error{"file too large"});
    const int length = static_cast<int>(bytes.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &channels))
        return base::fail(base::Error{stbi_failure_reason()});
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    if (w > max_side || h > max_side || w * h > max_dots)
        return base::fail(base::Error{fmt::format("picture of {}x{} dots is too large", w, h)});
    const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 4), stbi_image_free);
    if (!pixels) return base::fail(base::Error{stbi_failure_reason()});
    img_render::Image image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 4, {}};
    image.pixels.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(width) * height * 4);
    return image;
}

img_render::Image grey_over_white(const img_render::Image& rgba) {
    img_render::Image grey{rgba.width, rgba.height, 1, {}};
    const std::size_t dots = static_cast<std::size_t>(rgba.width) * rgba.height;
    grey.pixels.resize(dots);
    for (std::size_t i = 0; i < dots; ++i) {
        const std::uint8_t* p = rgba.pixels.data() + i * rgba.channels;
        const double alpha = rgba.channels == 4 ? p[3] / 255.0 : 1.0;
        const auto over_white = [&](std::uint8_t c) { return c * alpha + 255.0 * (1.0 - alpha); };
        const double r = over_white(p[0]);
        const double g = over_white(rgba.channels == 4 ? p[1] : p[0]);
        const double b = over_white(rgba.channels == 4 ? p[2] : p[0]);
        const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        grey.pixels[i] = static_cast<std::uint8_t>(std::round(std::clamp(y, 0.0, 255.0)));
    }
    return grey;
}

}  // namespace pellico::picture_decode
