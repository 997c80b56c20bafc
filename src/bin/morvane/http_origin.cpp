#include "src/bin/morvane/http_origin.hpp"

#include "src/http_origin.hpp"

namespace morvane::http {

bool is_page_origin(std::string_view origin, const std::optional<std::string>& host, std::uint16_t http_port,
                    const std::vector<std::string>& own_names) {
    if (!host) return false;
    std::string_view name = *host;
    if (name.starts_with('[')) {
        name = name.substr(0, name.find(']') + 1);  // npos + 1: the whole, which the host check refuses
    } else if (const auto colon = name.rfind(':'); colon != std::string_view::npos) {
        name = name.substr(0, colon);
    }
    return tovarn::http_util::is_own_origin(origin, std::string(name) + ":" + std::to_string(http_port),
                                            own_names);
}

}  // namespace morvane::http
