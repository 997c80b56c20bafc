#pragma once

#include "src/data_paths.hpp"
#include "src/http_util.hpp"
#include "src/tcp.hpp"

// The item-area grid editor: the grid's buttons, their bindings and tabs,
// and the pictures the buttons show.
namespace sandrel::rutnat {

// Claims the grid editor's paths, compared exactly (query included); any
// other request is left unread for the next router.
bool route(const tovarn::tcp::Socket& connection, tovarn::http_util::BufferedReader& reader,
           const tovarn::http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths);

}  // namespace sandrel::rutnat
