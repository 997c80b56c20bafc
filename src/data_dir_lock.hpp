#pragma once

#include <filesystem>
#include <string>

#include "base/src/result.hpp"
#include "base/src/unique_fd.hpp"

// One till per data directory: two tills appending to one journal would hand
// out the same event ids. The lock is the kernel's flock on "journal/.lock",
// so it goes with the process that holds it, however that process ends, and
// the file itself never has to be removed.
namespace tovarn::data_dir_lock {

// Held while it lives; the lock goes when the descriptor is closed.
class DataDirLock {
  public:
    explicit DataDirLock(base::UniqueFd fd) : fd_(std::move(fd)) {}

  private:
    base::UniqueFd fd_;
};

// Takes the lock of the data directory `data_dir` (named so in messages) whose
// journal folder is `journal_dir`, making that folder when it is missing, and
// writes this process's pid into the lock file. The error says, without a
// line end, which till holds it or why the lock could not be taken.
base::Result<DataDirLock, base::Error> lock(const std::filesystem::path& data_dir,
                                          const std::filesystem::path& journal_dir);

}  // namespace tovarn::data_dir_lock
