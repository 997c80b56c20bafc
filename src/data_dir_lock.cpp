#include "src/data_dir_lock.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tovarn::data_dir_lock {
namespace {

base::Unexpected<base::Error> cannot_lock(const std::filesystem::path& data_dir, std::string_view reason) {
    return base::fail(base::Error{fmt::format("Datamappen {} kan inte låsas: {}", data_dir.string(), reason)});
}

// The pid the holder wrote, or "okänd" while it has not written one yet or
// the file holds something else.
std::string holder_pid(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return "okänd";
    std::string_view digits(text, static_cast<std::size_t>(n));
    if (const auto end = digits.find('\n'); end != std::string_view::npos) digits = digits.substr(0, end);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return "okänd";
    return std::string(digits);
}

}  // namespace

base::Result<DataDirLock, base::Error> lock(const std::filesystem::path& data_dir,
                                            const std::filesystem::path& journal_dir) {
    std::error_code ec;
    if (!std::filesystem::is_directory(journal_dir, ec)) {
        // Made as the journal makes it (the owner's and the group's alone),
        // and its entry synced, since the journal will find it already there.
        const auto parent = journal_dir.parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent, ec);
        if (ec) return cannot_lock(data_dir, ec.message());
        if (::mkdir(journal_dir.c_str(), 0750) != 0 && errno != EEXIST) return cannot_lock(data_dir, std::strerror(errno));
        base::UniqueFd folder(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0 || ::fsync(folder.get()) != 0) return cannot_lock(data_dir, std::strerror(errno));
    }
    const auto lock_path = journal_dir / ".lock";
    base::UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640));
    if (fd.get() < 0) return cannot_lock(data_dir, std::strerror(errno));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return cannot_lock(data_dir, std::strerror(errno));
        return base::fail(base::Error{fmt::format("Datamappen {} används redan av en annan kassa (pid {})",
                                                  data_dir.string(), holder_pid(fd.get()))});
    }
    // The pid only tells a refused till who holds the lock: a full disk that
    // cannot take it leaves the lock held, and the refused till says "okänd".
    const std::string pid = fmt::format("{}\n", ::getpid());
    if (::ftruncate(fd.get(), 0) == 0) (void)!::pwrite(fd.get(), pid.data(), pid.size(), 0);
    return DataDirLock(std::move(fd));
}

}  // namespace tovarn::data_dir_lock
