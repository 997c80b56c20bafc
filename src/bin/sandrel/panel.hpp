#pragma once

#include "src/data_paths.hpp"
#include "src/http_util.hpp"
#include "src/tcp.hpp"

// The panel editor: the fixed keys of the till's screen panel get one of the
// panel functions, or lose it, with the layout, the key bindings and the
// panel positions changed together.
namespace sandrel::panel {

// Claims GET /functions, GET /panel_state, POST /panel/assign_function and
// POST /panel/unassign (method and path exactly); leaves anything else alone.
bool route(const tovarn::tcp::Socket& connection, tovarn::http_util::BufferedReader& reader,
           const tovarn::http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths);

}  // namespace sandrel::panel
