#include "src/bin/morvane/descriptors.hpp"

#include <algorithm>

#include <sys/resource.h>

namespace morvane::descriptors {

ConnectionLimits connection_limits(std::uint64_t limit, std::size_t max_browsers, std::size_t max_http) {
    const std::uint64_t spare = limit > kReserved ? limit - kReserved : 0;
    const auto browsers = static_cast<std::size_t>(std::clamp<std::uint64_t>(spare / 2, 1, max_browsers));
    const auto http = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(spare > browsers ? spare - browsers : 0, 1, max_http));
    return {browsers, http};
}

std::uint64_t raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur;
}

}  // namespace morvane::descriptors
