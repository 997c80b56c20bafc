#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "src/receipt_layout.hpp"
#include "src/till_config.hpp"

namespace tovarn::receipt_layout::vaxelkassa {

// The slip of a registered change fund, for the operator to sign: the new
// amount, the Z report it was carried over from and the amount it replaces
// when there are such, and the signature line.
ReceiptLayout build_change_fund_layout(std::int64_t amount_minor, std::optional<std::int64_t> previous_minor,
                                       std::optional<std::uint64_t> carried_from_z, std::string_view registered_at,
                                       const till_config::TillConfig& till);

}  // namespace tovarn::receipt_layout::vaxelkassa
