// Any answer of a remote product register as a product: refused with a
// message or read, and a product read writes out and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/src/json_strict.hpp"
#include "src/product.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovarn::product;
    const auto value = base::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    const auto product = json_to_product(*value);
    if (!product) {
        if (product.error().empty()) std::abort();
        return 0;
    }
    (void)product->validate();
    const auto written = product_to_json(*product);
    const auto reread = base::json::parse(written.dump());
    if (!reread) std::abort();
    const auto again = json_to_product(*reread);
    if (!again || product_to_json(*again) != written) std::abort();
    return 0;
}
