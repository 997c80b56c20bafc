#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "src/receipt.hpp"

namespace testing_support {

// A sale line as the receipt holds it, set field by field (no rounding rules
// applied, so a test states the amount it means).
inline tovarn::receipt::ReceiptLine sale_line(std::string name, std::optional<std::string> sku,
                                              std::int64_t unit_price_minor, std::int32_t quantity,
                                              std::int64_t amount_minor, double vat_rate = 0.12,
                                              std::optional<std::uint64_t> event_id = std::nullopt,
                                              std::optional<std::int64_t> weight_milli = std::nullopt) {
    tovarn::receipt::ReceiptLine line;
    line.product_group_name = std::move(name);
    line.sku = std::move(sku);
    line.unit_price_minor = unit_price_minor;
    line.quantity = quantity;
    line.amount_minor = amount_minor;
    line.vat_rate = vat_rate;
    line.event_id = event_id;
    line.weight_milli = weight_milli;
    return line;
}

}  // namespace testing_support
