#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::http {

// Whether a browser request's Origin is the till's own page: "http://" and
// the Host it asked for, whose host part names this machine (an IP literal,
// "localhost" or the host name). A page of another site cannot send the
// till commands; a name that some DNS points at the till cannot either.
// A request without Origin (curl, the printer service) is not a browser's
// cross-site request and is not judged here.
bool is_own_origin(std::string_view origin, const std::optional<std::string>& host);

// The same rule for the WebSocket, whose page comes from the HTTP port: the
// Origin must be "http://" and the host of `host` with `http_port`.
bool is_page_origin(std::string_view origin, const std::optional<std::string>& host, std::uint16_t http_port);

}  // namespace morvane::http
