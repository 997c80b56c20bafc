#include "base/src/file_io.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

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

namespace {

// Reads the whole file into memory that `grow(size, used)` hands out, keeping
// the first `used` bytes; the number of bytes read. Sized once from the
// file's length (and a byte more, into which the read that finds the end
// goes), so a large file is read straight into place; a file that grows
// meanwhile, or has no length to tell (a pipe), is read on in steps, unless
// `regular_only` refuses all but regular files.
template <typename Grow>
Result<std::size_t, FileError> read_whole(const std::filesystem::path& path, Grow grow,
                                          bool regular_only = false) {
    // Not waiting to open a pipe no one writes to when it is refused anyway;
    // a regular file is read alike either way.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0)));
    if (fd.get() < 0) {
        const int err = errno;
        return fail(FileError{err == ENOENT, system_text(err)});
    }
    struct stat st {};
    std::size_t size = 0;
    char* data = nullptr;
    const bool regular = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    if (regular_only && !regular) return fail(FileError{false, "not a regular file"});
    if (regular && st.st_size > 0) {
        size = static_cast<std::size_t>(st.st_size) + 1;
        data = grow(size, 0);
    }
    std::size_t used = 0;
    constexpr std::size_t kStep = 64 * 1024;
    for (;;) {
        if (used == size) {
            size = used + kStep;
            data = grow(size, used);
        }
        const ssize_t n = ::read(fd.get(), data + used, size - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(FileError{false, system_text(errno)});
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    return used;
}

}  // namespace

Result<std::string, FileError> read_file(const std::filesystem::path& path) {
    std::string bytes;
    const auto used = read_whole(path, [&](std::size_t size, std::size_t) {
        bytes.resize(size);
        return bytes.data();
    });
    if (!used) return fail(used.error());
    bytes.resize(*used);
    return bytes;
}

Result<FileBytes, FileError> read_file_bytes(const std::filesystem::path& path) {
    FileBytes bytes;
    const auto used = read_whole(path, [&](std::size_t size, std::size_t kept) {
        auto grown = std::make_unique_for_overwrite<char[]>(size);
        if (kept > 0) std::memcpy(grown.get(), bytes.data_.get(), kept);
        bytes.data_ = std::move(grown);
        return bytes.data_.get();
    });
    if (!used) return fail(used.error());
    bytes.size_ = *used;
    return bytes;
}

Result<void, FileError> read_regular_file_into(const std::filesystem::path& path, std::string& bytes) {
    const auto used = read_whole(
        path,
        [&](std::size_t size, std::size_t) {
            bytes.resize(size);
            return bytes.data();
        },
        true);
    if (!used) return fail(used.error());
    bytes.resize(*used);
    return {};
}

Result<std::string, FileError> read_text_file(const std::filesystem::path& path) {
    auto bytes = read_file(path);
    if (bytes && !utf8::is_valid(*bytes)) {
        return fail(FileError{false, std::string(kNotUtf8)});
    }
    return bytes;
}

bool file_holds(const std::filesystem::path& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uintmax_t>(st.st_size) != bytes.size()) {
        return false;
    }
    char piece[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), piece, sizeof piece);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // The end must come exactly where `bytes` ends: a file that grew
        // after fstat holds something else.
        if (n == 0) return bytes.empty();
        const auto got = static_cast<std::size_t>(n);
        if (got > bytes.size() || std::memcmp(piece, bytes.data(), got) != 0) return false;
        bytes.remove_prefix(got);
    }
}

namespace {

// The bytes `produce` hands over in a new temporary file beside `path`,
// forced to disk; its path, or the error with the file removed.
Result<std::filesystem::path, AtomicWriteError> write_temporary_streamed(
    const std::filesystem::path& path, const std::function<Status(const ByteSink&)>& produce, mode_t mode) {
    auto temporary = temporary_beside(path);
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) {
        return fail(AtomicWriteError{false, fmt::format("{}: {}", temporary.string(), system_text(errno))});
    }
    // Writeback starts as the bytes come, so that the fsync at the end of a
    // large file waits for its last pieces rather than for the whole of it.
    constexpr off_t kWritebackStep = 8 << 20;
    off_t end = 0;
    off_t writeback_from = 0;
    auto written = produce([&](std::string_view bytes) {
        auto status = write_all(fd.get(), bytes);
        end += static_cast<off_t>(bytes.size());
        if (status && end - writeback_from >= kWritebackStep) {
            ::sync_file_range(fd.get(), writeback_from, end - writeback_from, SYNC_FILE_RANGE_WRITE);
            writeback_from = end;
        }
        return status;
    });
    if (written && ::fsync(fd.get()) != 0) written = fail(Error{system_text(errno)});
    if (written && ::close(fd.release()) != 0) written = fail(Error{system_text(errno)});
    if (!written) {
        ::unlink(temporary.c_str());
        return fail(AtomicWriteError{false, fmt::format("{}: {}", path.string(), written.error().message)});
    }
    return temporary;
}

Result<void, AtomicWriteError> rename_into_place(const std::filesystem::path& temporary,
                                                 const std::filesystem::path& path) {
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temporary.c_str());
        return fail(AtomicWriteError{true, fmt::format("{}: {}", path.string(), system_text(err))});
    }
    return {};
}

// A rename is only durable once the folder that holds the name is on disk.
void sync_folder_of(const std::filesystem::path& path) {
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace

Result<std::filesystem::path, AtomicWriteError> write_temporary_beside(const std::filesystem::path& path,
                                                                      std::string_view bytes, mode_t mode) {
    return write_temporary_streamed(path, [bytes](const ByteSink& sink) { return sink(bytes); }, mode);
}

Result<void, AtomicWriteError> rename_over(const std::filesystem::path& temporary, const std::filesystem::path& path) {
    if (auto renamed = rename_into_place(temporary, path); !renamed) return renamed;
    sync_folder_of(path);
    return {};
}

Result<void, AtomicWriteError> replace_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   mode_t mode) {
    auto temporary = write_temporary_beside(path, bytes, mode);
    if (!temporary) return fail(std::move(temporary).error());
    return rename_over(*temporary, path);
}

Result<void, AtomicWriteError> create_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                  mode_t mode) {
    auto temporary = write_temporary_beside(path, bytes, mode);
    if (!temporary) return fail(std::move(temporary).error());
    // A second name for the finished file, which link refuses to put over another.
    const int linked = ::link(temporary->c_str(), path.c_str());
    const int err = errno;
    ::unlink(temporary->c_str());
    if (linked != 0) return fail(AtomicWriteError{true, fmt::format("{}: {}", path.string(), system_text(err)), err == EEXIST});
    sync_folder_of(path);
    return {};
}

Result<void, AtomicWriteError> replace_file_atomic_streamed(const std::filesystem::path& path,
                                                            const std::function<Status(const ByteSink&)>& produce,
                                                            mode_t mode) {
    auto temporary = write_temporary_streamed(path, produce, mode);
    if (!temporary) return fail(std::move(temporary).error());
    return rename_over(*temporary, path);
}

Status write_files_atomic(std::span<const StagedFile> files) {
    std::vector<std::filesystem::path> temporaries;
    const auto remove_from = [&temporaries](std::size_t first) {
        for (std::size_t i = first; i < temporaries.size(); ++i) ::unlink(temporaries[i].c_str());
    };
    for (const auto& file : files) {
        auto temporary = write_temporary_beside(file.path, file.bytes, file.mode);
        if (!temporary) {
            remove_from(0);
            return fail(Error{std::move(temporary).error().message});
        }
        temporaries.push_back(std::move(temporary).value());
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (auto renamed = rename_into_place(temporaries[i], files[i].path); !renamed) {
            remove_from(i + 1);
            return fail(Error{renamed.error().message});
        }
    }
    std::vector<std::filesystem::path> folders;
    for (const auto& file : files) {
        if (std::find(folders.begin(), folders.end(), file.path.parent_path()) != folders.end()) continue;
        folders.push_back(file.path.parent_path());
        sync_folder_of(file.path);
    }
    return {};
}

Status create_folders(const std::filesystem::path& path, mode_t mode) {
    if (path.empty()) return {};
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(Error{fmt::format("{}: {}", path.string(), system_text(ENOTDIR))});
    }
    // "a/b/" names the folder b: its parent is "a".
    const auto folder = path.has_filename() ? path : path.parent_path();
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        if (auto above = create_folders(folder.parent_path(), mode); !above) return above;
    }
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
        return fail(Error{fmt::format("{}: {}", folder.string(), system_text(errno))});
    }
    return {};
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    auto replaced = replace_file_atomic(path, bytes, mode);
    if (!replaced) return fail(Error{std::move(replaced).error().message});
    return {};
}

}  // namespace base
