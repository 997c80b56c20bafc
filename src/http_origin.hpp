#pragma once

#include <optional>
#include <string>
#include <string_view>

// Whether a request comes from a page of this machine's own server, for the
// servers that trust callers on the same machine.
namespace tovarn::http_util {

// Whether a Host value ("h", "h:port", "[v6]" or "[v6]:port") names this
// machine: an IP literal, "localhost" or the host name. A name that some DNS
// points at this machine does not, so a page of another site cannot reach
// the server by rebinding its name.
bool is_own_host(std::string_view host);

// Whether a browser request's Origin is a page of the Host it asked for,
// "http://" and that Host, whatever machine the Host names.
bool is_page_of_host(std::string_view origin, const std::optional<std::string>& host);

// Whether a browser request's Origin is the server's own page: "http://" and
// the Host it asked for, which must name this machine. A request without
// Origin (curl, the printer service) is not a browser's cross-site request
// and is not judged here.
bool is_own_origin(std::string_view origin, const std::optional<std::string>& host);

}  // namespace tovarn::http_util
