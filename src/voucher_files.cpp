#include "src/voucher_files.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/src/decimal.hpp"
#include "base/src/file_io.hpp"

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

std::filesystem::path answered_path(const std::filesystem::path& journal_dir, std::string_view voucher_name) {
    return journal_dir / fmt::format("{}.arkiv", voucher_name);
}

std::vector<std::string> answered_parts(const std::filesystem::path& journal_dir, std::string_view voucher_name) {
    std::vector<std::string> parts;
    const auto text = base::read_file(answered_path(journal_dir, voucher_name));
    if (!text) {
        std::error_code ec;
        if (text.error().not_found && std::filesystem::exists(local_files(journal_dir, voucher_name).pdf, ec)) {
            return {kParts.begin(), kParts.end()};
        }
        return parts;
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = std::min(rest.find('\n'), rest.size());
        if (end > 0) parts.emplace_back(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return parts;
}

base::Result<void, std::string> mark_answered(const std::filesystem::path& journal_dir,
                                              std::string_view voucher_name, std::string_view part) {
    const auto path = answered_path(journal_dir, voucher_name);
    if (auto inside = check_inside(journal_dir, path); !inside) return inside;
    std::string text;
    for (const auto& answered : answered_parts(journal_dir, voucher_name)) {
        if (answered == part) return {};
        text += answered + '\n';
    }
    text += std::string(part) + '\n';
    if (auto written = base::write_file_atomic(path, text); !written) {
        return base::fail(fmt::format("{}: {}", path.string(), written.error().message));
    }
    return {};
}

std::vector<std::string> local_vouchers(const std::filesystem::path& journal_dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(journal_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (file.starts_with("voucher_") && file.ends_with(".si") && voucher_number(file.substr(0, file.size() - 3))) {
            names.push_back(file.substr(0, file.size() - 3));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::int64_t> voucher_number(std::string_view voucher_name) {
    const auto digits = voucher_name.find_last_not_of("0123456789");
    if (digits == std::string_view::npos || digits + 1 == voucher_name.size()) return std::nullopt;
    return base::parse_signed_decimal<std::int64_t>(voucher_name.substr(digits + 1));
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
