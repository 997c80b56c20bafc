#pragma once

#include <array>

#include "src/data_paths.hpp"
#include "src/http_util.hpp"
#include "src/tcp.hpp"

namespace sandrel {

// An editor's or a register's routes: true when the request was its own and
// the answer is written; false when it is not, with neither its body read
// nor anything written.
using Router = bool (*)(const tovarn::tcp::Socket& connection, tovarn::http_util::BufferedReader& reader,
                        const tovarn::http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths);

// The routers in the order a request is offered to them; an empty slot
// passes it on.
inline constexpr std::size_t kRouterSlots = 8;
extern const std::array<Router, kRouterSlots> ROUTERS;

}  // namespace sandrel
