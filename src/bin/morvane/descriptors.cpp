#include "src/bin/morvane/descriptors.hpp"

#include <algorithm>

namespace morvane::descriptors {

ConnectionLimits connection_limits(std::uint64_t limit, std::size_t max_browsers, std::size_t max_http) {
    const std::uint64_t spare = limit > kReserved ? limit - kReserved : 0;
    const auto browsers = static_cast<std::size_t>(std::clamp<std::uint64_t>(spare / 2, 1, max_browsers));
    const auto http = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(spare > browsers ? spare - browsers : 0, 1, max_http));
    return {browsers, http};
}

}  // namespace morvane::descriptors
