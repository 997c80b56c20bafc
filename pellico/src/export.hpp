#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/src/result.hpp"

// The archive of exported bookkeeping files, one folder per voucher.
namespace pellico::export_ {

// Moves the files of an older flat archive into their voucher folders; the
// result is the number of vouchers whose files were moved.
base::Result<std::size_t, std::string> migrate_flat_files(const std::filesystem::path& export_dir);

}  // namespace pellico::export_
