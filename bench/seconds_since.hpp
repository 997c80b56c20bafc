#pragma once

#include <chrono>

namespace bench_support {

// Seconds from `start` until now, for the benchmarks' own counters.
inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench_support
