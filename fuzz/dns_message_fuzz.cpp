// Any bytes from the network: the parser must refuse or accept them without a
// fault, and what it accepts must write and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "discovery/src/dns_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto message = discovery::dns::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!message) return 0;
    const std::string bytes = discovery::dns::encode(*message);
    const auto again = discovery::dns::decode(bytes);
    if (!again || discovery::dns::encode(*again) != bytes) std::abort();
    return 0;
}
