#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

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

// What the till program delivers of a voucher, each once: its printout and
// the three files of its archive folder.
inline constexpr std::array<std::string_view, 4> kParts = {"utskrift", "bokforing.si", "verifikat.pdf",
                                                           "zrapport.pdf"};

// "{name}.arkiv" beside the SIE file: the parts already answered, one a line.
std::filesystem::path answered_path(const std::filesystem::path& journal_dir, std::string_view voucher_name);
// The answered parts; a voucher from before the list was kept counts as
// delivered whole when its local PDF copy is there, which was written only
// once the archive had answered.
std::vector<std::string> answered_parts(const std::filesystem::path& journal_dir, std::string_view voucher_name);
// Adds `part` to the answered ones; the text of what went wrong otherwise.
base::Result<void, std::string> mark_answered(const std::filesystem::path& journal_dir,
                                              std::string_view voucher_name, std::string_view part);
// The names of the "voucher_*.si" files in the journal folder, in name order.
std::vector<std::string> local_vouchers(const std::filesystem::path& journal_dir);
// The number a voucher name ends in: 12 for "voucher_z000012".
std::optional<std::int64_t> voucher_number(std::string_view voucher_name);

// Refuses, with "{path}: ..." as the text, a path that does not resolve to
// an entry directly inside `folder` (a symbolic link that leads out of it).
base::Result<void, std::string> check_inside(const std::filesystem::path& folder,
                                             const std::filesystem::path& path);

}  // namespace tovarn::voucher_files
