#include "src/till_identity.hpp"

#include <system_error>

#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/config_file.hpp"
#include "base/src/crypto.hpp"

namespace tovarn::till_identity {
namespace {

constexpr std::size_t kIdBytes = 16;

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string folder_of(const std::filesystem::path& data_dir) {
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(data_dir, ec), ec);
    return ec ? data_dir.string() : canonical.string();
}

const std::string* text_of(const base::json::Value& root, std::string_view key) {
    const base::json::Value* value = root.find(key);
    return value != nullptr && value->kind == base::json::Value::Kind::String ? &value->text : nullptr;
}

}  // namespace

base::Result<TillIdentity, std::string> load_or_make(const std::filesystem::path& data_dir) {
    const std::filesystem::path path = data_dir / kFileName;
    const std::string host = host_name();
    const std::string folder = folder_of(data_dir);
    const auto kept = base::read_json_file(path);
    if (kept && kept->is_object()) {
        const std::string* id = text_of(*kept, "id");
        const std::string* kept_host = text_of(*kept, "host");
        const std::string* kept_folder = text_of(*kept, "data_dir");
        if (id != nullptr && !id->empty() && kept_host != nullptr && *kept_host == host && kept_folder != nullptr &&
            *kept_folder == folder) {
            return TillIdentity{*id};
        }
    } else if (!kept && !kept.error().not_found) {
        return base::fail(kept.error().message);
    }
    const auto random = base::random_bytes(kIdBytes);
    if (!random) return base::fail("kunde inte skapa kassans identitet: " + random.error().message);
    TillIdentity made{base::hex_lower(*random)};
    const nlohmann::ordered_json file{{"id", made.id}, {"host", host}, {"data_dir", folder}};
    if (auto written = base::write_json_file(path, file); !written) return base::fail(written.error().message);
    return made;
}

}  // namespace tovarn::till_identity
