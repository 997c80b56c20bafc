#pragma once

#include <nlohmann/json.hpp>

#include "src/data_paths.hpp"
#include "src/http_util.hpp"
#include "src/tcp.hpp"
#include "src/value_document.hpp"

// The shop's value documents page: every document of this machine's
// values.db with the outstanding totals; voiding one, and printing it again.
namespace sandrel::varden {

// Claims /value_documents and what lies below it; no request body is read.
bool route(const tovarn::tcp::Socket& connection, tovarn::http_util::BufferedReader& reader,
           const tovarn::http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths);

// The document's JSON form with "type_name" after "type" and "outstanding" last.
nlohmann::ordered_json document_to_json(const tovarn::value_document::ValueDocument& document);

}  // namespace sandrel::varden
