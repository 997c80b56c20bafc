// Any text as strict JSON (settings files, request bodies): refused with a
// message or read, and what is read writes out and reads back the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/src/json_strict.hpp"

namespace {

// A number the reader hands on is one JSON can write: never infinite.
bool finite_throughout(const base::json::Value& value) {
    if (value.kind == base::json::Value::Kind::Float && !std::isfinite(value.number)) return false;
    for (const auto& item : value.items)
        if (!finite_throughout(item)) return false;
    for (const auto& member : value.members)
        if (!finite_throughout(member.value)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value = base::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) {
        if (value.error().empty()) std::abort();
        return 0;
    }
    if (!finite_throughout(*value)) std::abort();
    const auto plain = base::json::to_plain(*value);
    const auto again = base::json::parse(plain.dump());
    if (!again || base::json::to_plain(*again) != plain) std::abort();
    return 0;
}
