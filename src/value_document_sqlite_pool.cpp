#include "src/value_document_sqlite_pool.hpp"

#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace tovarn::value_document_sqlite {
namespace {

// Whether `path` still names the file held by `file`. An O_PATH descriptor
// pins the inode without taking part in the file's locks: closing an
// ordinary descriptor would drop every lock SQLite holds on it in this
// process.
bool names(const std::filesystem::path& path, const base::UniqueFd& file) {
    struct stat named{};
    struct stat held{};
    if (::stat(path.c_str(), &named) != 0 || ::fstat(file.get(), &held) != 0) return false;
    return named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

base::UniqueFd pin(const std::filesystem::path& path) {
    return base::UniqueFd(::open(path.c_str(), O_PATH | O_CLOEXEC));
}

}  // namespace

SqliteValueDocumentStorePool::Lease::~Lease() {
    if (kept_) pool_->give_back(std::move(*kept_));
}

value_document::Result<SqliteValueDocumentStorePool::Lease> SqliteValueDocumentStorePool::acquire(
    const std::filesystem::path& path) {
    {
        const std::lock_guard lock(mutex_);
        for (auto it = idle_.begin(); it != idle_.end();) {
            if (it->path != path) {
                ++it;
            } else if (names(path, it->file)) {
                Kept kept = std::move(*it);
                idle_.erase(it);
                return Lease(this, std::move(kept));
            } else {
                // Closed before anyone here opens the file now in its place:
                // the last connection to a file removes the write-ahead log
                // by its name, which the new file's connection would use.
                it = idle_.erase(it);
            }
        }
    }
    // Pinned before the open: when the path still names the pinned file
    // afterwards, that is the file the store opened. A file this open
    // creates has no pin and is not kept; the next caller keeps its own.
    base::UniqueFd file = pin(path);
    auto opened = SqliteValueDocumentStore::open(path);
    if (!opened) return base::fail(std::move(opened).error());
    if (file.get() >= 0 && !names(path, file)) file = base::UniqueFd(-1);
    return Lease(this, Kept{path, std::move(file), std::move(opened).value()});
}

void SqliteValueDocumentStorePool::give_back(Kept kept) {
    if (kept.file.get() < 0 || !names(kept.path, kept.file)) return;
    const std::lock_guard lock(mutex_);
    if (idle_.size() < max_kept_) idle_.push_back(std::move(kept));
}

}  // namespace tovarn::value_document_sqlite
