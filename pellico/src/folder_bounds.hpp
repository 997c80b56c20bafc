#pragma once

#include <filesystem>

// Paths built from what a client sent (an asset id, a voucher and a file
// name) are checked against their folder with every symbolic link resolved,
// so that a link placed inside the folder cannot lead a request elsewhere.
namespace pellico::folder_bounds {

// Whether `path`, its links resolved, lies outside `folder` (resolved too).
// A folder that does not resolve (it does not exist) holds nothing to escape
// through: false, and the caller's own I/O reports what is missing. A path
// that does not resolve (a loop of links) counts as outside.
bool leads_outside(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace pellico::folder_bounds
