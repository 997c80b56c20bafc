#include "src/bin/sandrel/till_key.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/src/crypto.hpp"
#include "base/src/file_io.hpp"
#include "base/src/utf8.hpp"

namespace sandrel::tillgodoregister {
namespace {

constexpr std::size_t kKeyBytes = 16;

// The key the file holds; nothing when it is missing or blank.
base::Result<std::optional<std::string>, std::string> stored_key(const std::filesystem::path& path) {
    const auto text = base::read_text_file(path);
    if (text && !base::utf8::is_blank(*text)) return std::optional<std::string>(base::utf8::trim(*text));
    if (!text && !text.error().not_found) return base::fail(path.string() + ": " + text.error().message);
    return std::optional<std::string>();
}

}  // namespace

base::Result<std::string, std::string> till_key(const tovarn::data_paths::DataPaths& paths) {
    const auto& path = paths.till_key_path;
    const auto stored = stored_key(path);
    if (!stored) return base::fail(stored.error());
    if (*stored) return **stored;

    const auto random = base::random_bytes(kKeyBytes);
    if (!random) return base::fail("kunde inte skapa kassanyckel: " + random.error().message);
    std::string key = base::hex_lower(*random);
    std::error_code ignored;  // the write below tells what is wrong with the folder
    std::filesystem::create_directories(path.parent_path(), ignored);
    // Created readable by its owner only, whatever the umask.
    if (auto written = base::write_file_atomic(path, key + "\n", 0600); !written) {
        return base::fail(std::move(written).error().message);
    }
    return key;
}

bool has_till_key(const tovarn::http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths) {
    const auto key = stored_key(paths.till_key_path);
    if (!key || !*key || !head.authorization) return false;
    constexpr std::string_view kScheme = "Bearer ";
    if (!head.authorization->starts_with(kScheme)) return false;
    return base::same_secret(base::utf8::trim(std::string_view(*head.authorization).substr(kScheme.size())), **key);
}

}  // namespace sandrel::tillgodoregister
