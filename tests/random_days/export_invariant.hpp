#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "src/cleancash_client.hpp"
#include "src/till.hpp"

// The tax agency's journal export of one till, as an auditor reads it next
// to what the till's control unit signed.
namespace random_days {

// The export of the till's whole journal must hold every receipt the
// journal shows the unit signed, once, with the total and the VAT per rate
// the unit signed and articles that add up to that total; a receipt without
// the unit's code only for a card charge the terminal would not void, and no
// payment attempt the unit never signed. `signed_sales`: the unit's
// registrations by receipt number. The first broken rule, if any.
std::optional<std::string> check_export(
    const tovarn::till::Till& till,
    const std::map<std::int64_t, tovarn::cleancash_client::SaleRequest>& signed_sales);

}  // namespace random_days
