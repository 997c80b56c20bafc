#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/src/result.hpp"

// The names a Z day's voucher goes by outside the till: its files beside the
// journal and its folder in the printer service's export archive. Every part
// that comes from settings is reduced to letters, digits and "-" first, so no
// setting can lead a file elsewhere.
namespace tovarn::voucher_files {

// ASCII letters in lower case, ASCII digits as they are, one "-" for every
// run of anything else; none at the start or the end. "" stays "".
std::string slug(std::string_view text);

// "voucher_z000012" for series "Z" and number 12.
std::string voucher_name(std::string_view series, std::int64_t number);

// "kassa-1_voucher_z000012": the register designation's slug ("kassa" when
// nothing is left of it) and the voucher name.
std::string export_name(std::string_view register_designation, std::string_view voucher_name);

// The voucher's two local files in the journal folder.
struct LocalFiles {
    std::filesystem::path sie;  // "{name}.si"
    std::filesystem::path pdf;  // "{name}.pdf"
};
LocalFiles local_files(const std::filesystem::path& journal_dir, std::string_view voucher_name);

// Refuses, with "{path}: ..." as the text, a path that does not resolve to
// an entry directly inside `folder` (a symbolic link that leads out of it).
base::Result<void, std::string> check_inside(const std::filesystem::path& folder,
                                             const std::filesystem::path& path);

}  // namespace tovarn::voucher_files
