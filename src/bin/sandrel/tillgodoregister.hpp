#pragma once

#include <nlohmann/json.hpp>

#include "src/data_paths.hpp"
#include "src/http_util.hpp"
#include "src/tcp.hpp"
#include "src/value_document.hpp"

// The value-document register that tills on other machines use under /vd/:
// every request makes at most one change to the main till's values.db, on a
// connection kept open between requests, so the register and the till's own
// store always agree.
namespace sandrel::tillgodoregister {

// Claims every path that begins with "/vd/" and answers it.
bool route(const tovarn::tcp::Socket& connection, tovarn::http_util::BufferedReader& reader,
           const tovarn::http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths);

// {"ok": {"type", "number", "amount_minor"}} or {"refused": reason}.
nlohmann::ordered_json verify_answer_json(const tovarn::value_document::ValueDocumentVerification& verification);

}  // namespace sandrel::tillgodoregister
