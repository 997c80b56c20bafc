#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/cleancash_client.hpp"
#include "src/receipt.hpp"
#include "src/till_config.hpp"

namespace tovarn::till {

// A receipt as the control unit registers it: a sale ("normal") or a copy
// ("kopia"), with the receipt's total and its VAT per rate.
cleancash_client::SaleRequest sale_request(const receipt::Receipt& receipt, const till_config::TillConfig& config,
                                           std::uint64_t receipt_number, std::chrono::system_clock::time_point now,
                                           std::string receipt_type);

// The minute a receipt was sent to the unit under ("YYYYMMDDHHMM") as the
// receipt shows it ("YYYY-MM-DD HH:MM"); none for any other text.
std::optional<std::string> shown_minute(std::string_view date_time);

}  // namespace tovarn::till
