#include "src/cleancash_config.hpp"

#include "base/src/config_file.hpp"
#include "base/src/json_record.hpp"
#include "base/src/utf8.hpp"

namespace tovarn::cleancash_config {
namespace {

using base::json::Read;
using base::json::Record;
using base::json::Value;

struct CleanCashSection {
    std::string websocketUrl;
};

struct CleanCashConfigFile {
    CleanCashSection cleancash;
};

Read read_json(const Value& v, CleanCashSection& s) {
    return Record(v, "CleanCashSection").required("websocketUrl", s.websocketUrl).finish();
}

Read read_json(const Value& v, CleanCashConfigFile& f) {
    return Record(v, "CleanCashConfigFile").required("cleancash", f.cleancash).finish();
}

}  // namespace

base::Result<CleanCashConfig, CleanCashConfigError> CleanCashConfig::load(const std::filesystem::path& path) {
    auto parsed = base::read_json_file(path);
    if (!parsed) return base::fail(CleanCashConfigError{parsed.error().message});
    CleanCashConfigFile file;
    if (auto r = read_json(*parsed, file); !r) {
        return base::fail(CleanCashConfigError{base::config_error(path, r.error())});
    }
    if (base::utf8::is_blank(file.cleancash.websocketUrl)) {
        return base::fail(
            CleanCashConfigError{base::config_error(path, "\"cleancash.websocketUrl\" must not be empty")});
    }
    return CleanCashConfig{std::move(file.cleancash.websocketUrl)};
}

}  // namespace tovarn::cleancash_config
