#pragma once

#include <string_view>

#include "pellico/src/http_router.hpp"

// A browser names the page that made it send a request in the Origin header.
// The service's state-changing routes take no request that a page of another
// site sent (a forged receipt, a replaced export file, an opened drawer):
// they answer 403. The till, the setup program and scripts send no Origin
// and pass as before; so does a page of the service itself.
namespace pellico::origin_check {

// Whether an Origin header names the server the request was sent to: plain
// HTTP, and the Host header's name (in any letter case) and port (80 when
// either leaves it out).
bool same_origin(std::string_view origin, std::string_view host);

// Whether the request carries an Origin, and it is not this server's.
bool foreign(const http_router::Request& request);

// `handler`, behind a check that answers `refusal` to a request of a foreign page.
http_router::Handler own_origin_only(http_router::Handler handler, http_router::Response refusal);

}  // namespace pellico::origin_check
