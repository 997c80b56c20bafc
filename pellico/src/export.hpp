#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/result.hpp"
#include "pellico/src/opened_file.hpp"

// The archive of exported bookkeeping files, one folder per voucher below the
// export folder: `<export_dir>/<voucher>/<name>`. The file system is the only
// store. Plain blocking functions; every failure is a message text, nothing
// is logged here.
namespace pellico::export_ {

// What one stored file may weigh.
inline constexpr std::size_t max_file_bytes = 8388608;

// One voucher folder's files, grouped by name, each list sorted.
struct VoucherFiles {
    std::optional<std::string> sie;        // the first "si" or "se" file
    std::vector<std::string> attachments;  // "pdf" files
    std::vector<std::string> other;        // everything else
};

// A flat file the migration left where it was, its target being taken.
struct SkippedMove {
    std::filesystem::path source;
    std::filesystem::path target;
};

struct Migration {
    std::size_t vouchers = 0;  // that received at least one file
    std::vector<SkippedMove> skipped;
};

// 1-64 bytes of a-z, A-Z, 0-9, '_' and '-', not starting with a dot; the
// label ("voucher id", "export file name") starts the error texts.
base::Result<void, std::string> validate_segment(std::string_view value, std::string_view label);

// A stem by the rule above, a dot, and "si", "se", "pdf" or "xml".
base::Result<void, std::string> validate_name(std::string_view name);

// Whether a store may take the place of a file already archived under that name.
enum class Replacing { allowed, refused };

// What a store did.
struct Stored {
    std::filesystem::path path;  // of the file written
    bool replaced = false;       // an earlier file of that name gave way to it
};

// Stores the file whole, in one step: a new one, or in place of an earlier
// one when `replacing` allows it. Refused, that file stays and the text is
// "{path}: already exists; only the till may replace it".
base::Result<Stored, std::string> store(const std::filesystem::path& export_dir, std::string_view voucher,
                                        std::string_view name, std::string_view bytes,
                                        Replacing replacing = Replacing::allowed);

base::Result<std::string, std::string> load(const std::filesystem::path& export_dir, std::string_view voucher,
                                            std::string_view name);

// The file `load` reads, opened instead, for an answer that sends it from
// disk; the same checks and texts.
base::Result<OpenedFile, std::string> open_file(const std::filesystem::path& export_dir,
                                                      std::string_view voucher, std::string_view name);

// The voucher ids, in byte order; a missing export folder holds none.
base::Result<std::vector<std::string>, std::string> list(const std::filesystem::path& export_dir);

// A missing voucher folder holds nothing.
base::Result<VoucherFiles, std::string> files_for(const std::filesystem::path& export_dir,
                                                  std::string_view voucher);

// Moves the files of an older flat archive (`<voucher>.<ext>`) into their
// voucher folders, never over a file that is there already: such a file
// stays and is reported.
base::Result<Migration, std::string> migrate_flat_files(const std::filesystem::path& export_dir);

}  // namespace pellico::export_
