// Any text as Base64 (pictures and keys in request bodies, receipts from a
// card terminal): what decodes encodes back to exactly the text given, since
// decoding is strict, with or without padding; and any bytes encode to a text
// that decodes to them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/src/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (const auto bytes = base::base64::decode(input); bytes && base::base64::encode(*bytes) != input) std::abort();
    const auto back = base::base64::decode(base::base64::encode(input));
    if (!back || *back != input) std::abort();
    // Without padding: what decodes is the padded text without its '='.
    if (const auto bytes = base::base64::decode_unpadded(input); bytes) {
        std::string padded = base::base64::encode(*bytes);
        if (padded.substr(0, padded.find('=')) != input) std::abort();
    }
    return 0;
}
