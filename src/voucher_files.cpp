#include "src/voucher_files.hpp"

#include <system_error>

#include <fmt/format.h>

namespace tovarn::voucher_files {

std::string slug(std::string_view text) {
    std::string out;
    bool gap = false;
    for (const char c : text) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit) {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out += '-';
        gap = false;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

std::string voucher_name(std::string_view series, std::int64_t number) {
    return fmt::format("voucher_{}{:06}", slug(series), number);
}

std::string export_name(std::string_view register_designation, std::string_view voucher_name) {
    const std::string register_slug = slug(register_designation);
    return fmt::format("{}_{}", register_slug.empty() ? "kassa" : register_slug, voucher_name);
}

LocalFiles local_files(const std::filesystem::path& journal_dir, std::string_view voucher_name) {
    return LocalFiles{journal_dir / fmt::format("{}.si", voucher_name),
                      journal_dir / fmt::format("{}.pdf", voucher_name)};
}

base::Result<void, std::string> check_inside(const std::filesystem::path& folder,
                                             const std::filesystem::path& path) {
    std::error_code folder_error;
    std::error_code path_error;
    const auto real_folder = std::filesystem::weakly_canonical(folder, folder_error);
    const auto real_path = std::filesystem::weakly_canonical(path, path_error);
    if (folder_error || path_error || real_path.parent_path() != real_folder ||
        real_path.filename().empty()) {
        return base::fail(fmt::format("{}: ligger inte i journalmappen {}", path.string(), folder.string()));
    }
    return {};
}

}  // namespace tovarn::voucher_files
