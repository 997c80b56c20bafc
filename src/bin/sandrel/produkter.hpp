#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/src/json_strict.hpp"
#include "base/src/result.hpp"
#include "src/data_paths.hpp"
#include "src/http_util.hpp"
#include "src/product_group.hpp"
#include "src/tcp.hpp"
#include "src/vat_rates.hpp"

// The shop's product register under /products, which tills on other machines
// read without a login, and the product groups under /product_groups.
namespace sandrel::produkter {

// Claims /products, what lies below it, and GET or POST /product_groups.
bool route(const tovarn::tcp::Socket& connection, tovarn::http_util::BufferedReader& reader,
           const tovarn::http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths);

// One posted group; its VAT fraction comes from the row it names (row 1 when
// it names none), and a "vat_rate" in it is ignored.
base::Result<tovarn::product_group::ProductGroup, std::string> json_to_group(
    const base::json::Value& value, const tovarn::vat_rates::VatRates& rates);

// The group as the editor shows it: the file's keys with the fraction
// "vat_rate" after "vat_rate_index".
nlohmann::ordered_json group_to_json(const tovarn::product_group::ProductGroup& group);

}  // namespace sandrel::produkter
