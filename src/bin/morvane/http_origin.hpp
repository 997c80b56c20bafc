#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::http {

// The till's own-origin rule (tovarn::http_util::is_own_origin, with the
// till's `own_names`) for the WebSocket, whose page comes from the HTTP port:
// the Origin must be "http://" and the host of `host` with `http_port`.
bool is_page_origin(std::string_view origin, const std::optional<std::string>& host, std::uint16_t http_port,
                    const std::vector<std::string>& own_names = {});

}  // namespace morvane::http
