// Any request body as a receipt layout: refused with a message or read, and a
// layout read writes out as text that reads back to the same layout.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/receipt_layout_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovarn::receipt_layout;
    const auto layout = from_json_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!layout) {
        if (layout.error().message.empty()) std::abort();
        return 0;
    }
    const std::string text = to_json_text(*layout);
    const auto again = from_json_text(text);
    if (!again || to_json_text(*again) != text) std::abort();
    if (to_json_value(*again) != to_json_value(*layout)) std::abort();
    return 0;
}
