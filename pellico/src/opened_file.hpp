#pragma once

#include <cstdint>
#include <filesystem>

#include "base/src/file_io.hpp"
#include "base/src/result.hpp"
#include "base/src/unique_fd.hpp"

namespace pellico {

// A regular file opened for reading, with its length when opened: for a file
// that an answer sends piece by piece rather than holding it whole.
struct OpenedFile {
    base::UniqueFd fd;
    std::uint64_t size = 0;
};

// Any other kind of file (a pipe, a folder) is refused, as sending it could
// wait for ever or make no sense.
base::Result<OpenedFile, base::FileError> open_regular_file(const std::filesystem::path& path);

}  // namespace pellico
