#include "pellico/src/export.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/src/file_io.hpp"
#include "base/src/quoted.hpp"
#include "base/src/utf8.hpp"
#include "pellico/src/folder_bounds.hpp"

namespace pellico::export_ {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_segment_length = 64;
constexpr std::array<std::string_view, 4> extensions{"si", "se", "pdf", "xml"};
constexpr std::string_view voucher_label = "voucher id";

bool known_extension(std::string_view extension) {
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

// The text after the last '.', or none without one.
std::optional<std::string_view> extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return name.substr(dot + 1);
}

std::string failure(const fs::path& path, std::string_view text) { return fmt::format("{}: {}", path.string(), text); }

std::string outside(const fs::path& path) { return failure(path, "leads outside the export folder"); }

base::Result<void, std::string> validate_file(std::string_view voucher, std::string_view name) {
    if (auto valid = validate_segment(voucher, voucher_label); !valid) return valid;
    return validate_name(name);
}

// The names of a folder's entries that `keep` accepts, in byte order; a
// missing folder has none. Names that are not UTF-8 are passed over.
template <typename Keep>
base::Result<std::vector<std::string>, std::string> entry_names(const fs::path& folder, Keep keep) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error == std::errc::no_such_file_or_directory) return names;
    if (error) return base::fail(failure(folder, error.message()));
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return base::fail(failure(folder, error.message()));
        auto name = it->path().filename().string();
        if (base::utf8::is_valid(name) && keep(*it, name)) names.push_back(std::move(name));
    }
    if (error) return base::fail(failure(folder, error.message()));
    std::sort(names.begin(), names.end());
    return names;
}

enum class Move { moved, target_taken };

// Renames without ever replacing the target; where the file system refuses
// that flag, a hard link (which never replaces either) and an unlink.
base::Result<Move, std::string> move_without_replacing(const fs::path& source, const fs::path& target) {
    const auto refused = [&](int err) {
        return base::fail(fmt::format("{} -> {}: {}", source.string(), target.string(), std::strerror(err)));
    };
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return Move::moved;
    if (errno == EEXIST) return Move::target_taken;
    if (errno != EINVAL && errno != ENOSYS) return refused(errno);
    if (::link(source.c_str(), target.c_str()) != 0) {
        if (errno == EEXIST) return Move::target_taken;
        return refused(errno);
    }
    if (::unlink(source.c_str()) != 0) return refused(errno);
    return Move::moved;
}

std::string_view migrated_name(std::string_view extension) {
    if (extension == "pdf") return "verifikat.pdf";
    if (extension == "xml") return "export.xml";
    return "bokforing.si";
}

// The archived file's path, once its names and place are checked.
base::Result<fs::path, std::string> archived_file(const fs::path& export_dir, std::string_view voucher,
                                                  std::string_view name) {
    if (auto valid = validate_file(voucher, name); !valid) return base::fail(std::move(valid).error());
    auto file = export_dir / voucher / name;
    if (folder_bounds::leads_outside(export_dir, file)) return base::fail(outside(file));
    return file;
}

}  // namespace

base::Result<void, std::string> validate_segment(std::string_view value, std::string_view label) {
    if (value.empty() || value.size() > max_segment_length) {
        return base::fail(fmt::format("{} must be 1-64 characters", label));
    }
    if (value.front() == '.') return base::fail(fmt::format("{} must not start with a dot", label));
    const bool allowed = std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    if (!allowed) return base::fail(fmt::format("{} may only contain a-z, A-Z, 0-9, '_' and '-'", label));
    return {};
}

base::Result<void, std::string> validate_name(std::string_view name) {
    if (!name.empty() && name.front() == '.') {
        return base::fail(std::string("export file name must not start with a dot"));
    }
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return base::fail(std::string("export file name must have an extension"));
    if (auto stem = validate_segment(name.substr(0, dot), "export file name"); !stem) return stem;
    const auto extension = name.substr(dot + 1);
    if (!known_extension(extension)) {
        return base::fail(fmt::format("export file extension must be one of si, se, pdf, xml (got {})",
                                      base::quoted(extension)));
    }
    return {};
}

base::Result<Stored, std::string> store(const fs::path& export_dir, std::string_view voucher, std::string_view name,
                                        std::string_view bytes, Replacing replacing) {
    if (auto valid = validate_file(voucher, name); !valid) return base::fail(std::move(valid).error());
    if (bytes.size() > max_file_bytes) return base::fail(fmt::format("file is larger than {} bytes", max_file_bytes));
    if (bytes.empty()) return base::fail(std::string("refusing to store an empty file"));
    const auto folder = export_dir / voucher;
    if (auto made = base::create_folders(folder); !made) return base::fail(std::move(made).error().message);
    auto file = folder / name;
    if (folder_bounds::leads_outside(export_dir, file)) return base::fail(outside(file));
    // Through a temporary file: a crash or a full disk never leaves half a
    // SIE file or PDF where the whole one was.
    auto created = base::create_file_atomic(file, bytes);
    if (created) return Stored{file, false};
    if (!created.error().exists) return base::fail(std::move(created).error().message);
    if (replacing == Replacing::refused) return base::fail(failure(file, "already exists; only the till may replace it"));
    auto replaced = base::replace_file_atomic(file, bytes);
    if (!replaced) return base::fail(std::move(replaced).error().message);
    return Stored{file, true};
}

base::Result<std::string, std::string> load(const fs::path& export_dir, std::string_view voucher,
                                            std::string_view name) {
    const auto file = archived_file(export_dir, voucher, name);
    if (!file) return base::fail(file.error());
    auto bytes = base::read_file(*file);
    if (!bytes) return base::fail(failure(*file, bytes.error().message));
    return std::move(*bytes);
}

base::Result<OpenedFile, std::string> open_file(const fs::path& export_dir, std::string_view voucher,
                                                      std::string_view name) {
    const auto file = archived_file(export_dir, voucher, name);
    if (!file) return base::fail(file.error());
    auto opened = open_regular_file(*file);
    if (!opened) return base::fail(failure(*file, opened.error().message));
    return std::move(*opened);
}

base::Result<std::vector<std::string>, std::string> list(const fs::path& export_dir) {
    return entry_names(export_dir, [&](const fs::directory_entry& entry, const std::string& name) {
        std::error_code error;
        return entry.is_directory(error) && validate_segment(name, voucher_label).ok() &&
               !folder_bounds::leads_outside(export_dir, entry.path());
    });
}

base::Result<VoucherFiles, std::string> files_for(const fs::path& export_dir, std::string_view voucher) {
    if (auto valid = validate_segment(voucher, voucher_label); !valid) return base::fail(std::move(valid).error());
    const auto folder = export_dir / voucher;
    if (folder_bounds::leads_outside(export_dir, folder)) return base::fail(outside(folder));
    const auto names = entry_names(folder, [&](const fs::directory_entry& entry, const std::string&) {
        std::error_code error;
        return entry.is_regular_file(error) && !folder_bounds::leads_outside(export_dir, entry.path());
    });
    if (!names) return base::fail(names.error());
    VoucherFiles files;
    for (const auto& name : *names) {
        const auto extension = extension_of(name);
        if ((extension == "si" || extension == "se") && !files.sie) {
            files.sie = name;
        } else if (extension == "pdf") {
            files.attachments.push_back(name);
        } else {
            files.other.push_back(name);
        }
    }
    return files;
}

base::Result<Migration, std::string> migrate_flat_files(const fs::path& export_dir) {
    struct FlatFile {
        std::string name;
        std::string stem;
        std::string extension;
    };
    std::vector<FlatFile> flat;
    std::error_code error;
    fs::directory_iterator it(export_dir, error);
    if (error == std::errc::no_such_file_or_directory) return Migration{};
    if (error) return base::fail(failure(export_dir, error.message()));
    // Everything is looked at before anything moves, so the folders made
    // below are never taken for files of their own.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return base::fail(failure(export_dir, error.message()));
        std::error_code kind_error;
        auto name = it->path().filename().string();
        if (!it->is_regular_file(kind_error) || !base::utf8::is_valid(name)) continue;
        const auto dot = name.rfind('.');
        if (dot == std::string::npos) continue;
        auto stem = name.substr(0, dot);
        auto extension = name.substr(dot + 1);
        if (!validate_segment(stem, voucher_label) || !known_extension(extension)) continue;
        flat.push_back({std::move(name), std::move(stem), std::move(extension)});
    }
    if (error) return base::fail(failure(export_dir, error.message()));

    Migration migration;
    std::set<std::string> vouchers;
    for (const auto& file : flat) {
        const auto folder = export_dir / file.stem;
        if (auto made = base::create_folders(folder); !made) return base::fail(std::move(made).error().message);
        const auto source = export_dir / file.name;
        const auto target = folder / migrated_name(file.extension);
        const auto moved = move_without_replacing(source, target);
        if (!moved) return base::fail(moved.error());
        if (*moved == Move::target_taken) {
            migration.skipped.push_back({source, target});
        } else {
            vouchers.insert(file.stem);
        }
    }
    migration.vouchers = vouchers.size();
    return migration;
}

}  // namespace pellico::export_
