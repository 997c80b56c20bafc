// Any file given as a logo: decoded or refused with the decoder's reason, and
// a decoded picture never larger than the limits, in dots and in bytes, nor
// its pixels other than its size says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "pellico/src/picture_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace pd = pellico::picture_decode;
    const auto picture = pd::decode(std::span<const std::uint8_t>(data, size));
    if (!picture) {
        if (picture.error().message.empty()) std::abort();
        return 0;
    }
    const auto view = picture->view();
    const auto w = std::uint64_t{view.width};
    const auto h = std::uint64_t{view.height};
    if (w == 0 || h == 0 || w > pd::max_width || h > pd::max_height) std::abort();
    if (view.channels < 1 || view.channels > 4 || view.pixels == nullptr) std::abort();
    if (w * h * static_cast<std::uint64_t>(view.channels) > pd::max_decoded_bytes) std::abort();
    if (pd::grey_over_white(view).pixels.size() != w * h) std::abort();
    return 0;
}
