#include "pellico/src/opened_file.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace pellico {

base::Result<OpenedFile, base::FileError> open_regular_file(const std::filesystem::path& path) {
    // Not waiting to open a pipe that no one writes to; a regular file reads alike.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        const int err = errno;
        return base::fail(base::FileError{err == ENOENT, std::strerror(err)});
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return base::fail(base::FileError{false, std::strerror(errno)});
    if (!S_ISREG(st.st_mode)) return base::fail(base::FileError{false, "not a regular file"});
    return OpenedFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace pellico
