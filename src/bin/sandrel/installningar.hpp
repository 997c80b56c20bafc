#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/src/result.hpp"
#include "src/data_paths.hpp"
#include "src/http_util.hpp"
#include "src/tcp.hpp"
#include "src/vat_rates.hpp"

// The settings pages' data: the VAT rates, the function concepts, the card
// payment settings, the card terminals met or found on the shop network and
// the services discovery has found.
namespace sandrel::installningar {

// Claims GET and POST /vat_rates, /function_concepts and /card_payment, GET
// /card_terminals (with any query) and GET /discovered; paths are compared
// whole, query included.
bool route(const tovarn::tcp::Socket& connection, tovarn::http_util::BufferedReader& reader,
           const tovarn::http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths);

// {"index", "percent"}, as one entry of vat_rates.json.
nlohmann::ordered_json vat_rate_to_json(const tovarn::vat_rates::VatRateEntry& entry);

// The table of a request's "rates" array, checked as the file's is; the
// message names no file.
base::Result<tovarn::vat_rates::VatRates, std::string> json_to_vat_rates(const nlohmann::ordered_json& rates);

}  // namespace sandrel::installningar
