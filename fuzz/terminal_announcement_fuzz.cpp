// Any datagram on UDP 8000: read as a terminal announcement without a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "samport/src/terminal_announcement.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto a =
            samport::parse_announcement(std::string_view(reinterpret_cast<const char*>(data), size))) {
        (void)a->api_url();
    }
    return 0;
}
