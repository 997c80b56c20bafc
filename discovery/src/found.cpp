#include "discovery/src/found.hpp"

#include "base/src/utf8.hpp"

namespace discovery {

nlohmann::ordered_json Found::to_json(std::chrono::system_clock::time_point now) const {
    using base::utf8::lossy;
    nlohmann::ordered_json d = nlohmann::ordered_json::object();
    for (const auto& [key, value] : details) d[lossy(key)] = lossy(value);
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - seen).count();
    nlohmann::ordered_json j;
    j["kind"] = kind;
    j["name"] = lossy(name);
    j["address"] = lossy(address);
    j["port"] = port;
    j["url"] = lossy(url);
    j["details"] = std::move(d);
    j["seconds_ago"] = age > 0 ? age : 0;
    return j;
}

}  // namespace discovery
