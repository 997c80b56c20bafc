#pragma once

#include <cstdlib>
#include <filesystem>

namespace bench_support {

// An empty folder `name` under $VEXO_BENCH_DIR (default: the working
// folder), as an absolute path; what an earlier run left there is removed.
inline std::filesystem::path bench_folder(const char* name) {
    const char* base = std::getenv("VEXO_BENCH_DIR");
    auto folder = std::filesystem::absolute(std::filesystem::path(base != nullptr ? base : ".") / name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace bench_support
