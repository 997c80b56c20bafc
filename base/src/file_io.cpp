#include "base/src/file_io.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/src/unique_fd.hpp"
#include "base/src/utf8.hpp"

namespace base {
namespace {

std::string system_text(int err) { return std::strerror(err); }

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error{system_text(errno)});
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::filesystem::path temporary_beside(const std::filesystem::path& path) {
    static std::atomic<unsigned> sequence{0};
    // The extension stays in the name ("logic.1234-0.json.tmp"), so a left-over
    // temporary file still tells what it was meant to be.
    auto name = path.stem().string();
    name += fmt::format(".{}-{}{}.tmp", ::getpid(), sequence++, path.extension().string());
    return path.parent_path() / name;
}

}  // namespace

Result<std::string, FileError> read_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int err = errno;
        return fail(FileError{err == ENOENT, system_text(err)});
    }
    // Sized once from the file's length (and a byte more, into which the
    // read that finds the end goes), so a large file is read straight into
    // place; a file that grows meanwhile, or has no length to tell (a pipe),
    // is read on in steps.
    struct stat st {};
    std::string bytes;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t used = 0;
    constexpr std::size_t kStep = 64 * 1024;
    for (;;) {
        if (used == bytes.size()) bytes.resize(used + kStep);
        const ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(FileError{false, system_text(errno)});
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
    return bytes;
}

Result<std::string, FileError> read_text_file(const std::filesystem::path& path) {
    auto bytes = read_file(path);
    if (bytes && !utf8::is_valid(*bytes)) {
        return fail(FileError{false, "stream did not contain valid UTF-8"});
    }
    return bytes;
}

namespace {

// The bytes `produce` hands over in a new temporary file beside `path`,
// forced to disk; its path, or the error with the file removed.
Result<std::filesystem::path, AtomicWriteError> write_temporary_streamed(
    const std::filesystem::path& path, const std::function<Status(const ByteSink&)>& produce, mode_t mode) {
    const auto temporary = temporary_beside(path);
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) {
        return fail(AtomicWriteError{false, fmt::format("{}: {}", temporary.string(), system_text(errno))});
    }
    auto written = produce([&fd](std::string_view bytes) { return write_all(fd.get(), bytes); });
    if (written && ::fsync(fd.get()) != 0) written = fail(Error{system_text(errno)});
    if (written && ::close(fd.release()) != 0) written = fail(Error{system_text(errno)});
    if (!written) {
        ::unlink(temporary.c_str());
        return fail(AtomicWriteError{false, fmt::format("{}: {}", path.string(), written.error().message)});
    }
    return temporary;
}

}  // namespace

Result<void, AtomicWriteError> rename_over(const std::filesystem::path& temporary, const std::filesystem::path& path) {
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temporary.c_str());
        return fail(AtomicWriteError{true, fmt::format("{}: {}", path.string(), system_text(err))});
    }
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

Result<void, AtomicWriteError> replace_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   mode_t mode) {
    auto temporary = write_temporary_beside(path, bytes, mode);
    if (!temporary) return fail(std::move(temporary).error());
    return rename_over(*temporary, path);
}

Result<std::filesystem::path, AtomicWriteError> write_temporary_beside(const std::filesystem::path& path,
                                                                      std::string_view bytes, mode_t mode) {
    return write_temporary_streamed(path, [bytes](const ByteSink& sink) { return sink(bytes); }, mode);
}

Result<void, AtomicWriteError> replace_file_atomic_streamed(const std::filesystem::path& path,
                                                            const std::function<Status(const ByteSink&)>& produce,
                                                            mode_t mode) {
    auto temporary = write_temporary_streamed(path, produce, mode);
    if (!temporary) return fail(std::move(temporary).error());
    return rename_over(*temporary, path);
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    auto replaced = replace_file_atomic(path, bytes, mode);
    if (!replaced) return fail(Error{std::move(replaced).error().message});
    return {};
}

}  // namespace base
