#pragma once

#include <string_view>

#include "src/card_payment.hpp"
#include "src/receipt_layout.hpp"
#include "src/till_config.hpp"

// A card terminal's own X, Z or reconciliation report as the till prints it.
namespace tovarn::receipt_layout::kortterminal {

// `kind` is "X", "Z" or "RECONCILIATION"; any other name is printed as the title.
ReceiptLayout build_card_terminal_report_layout(std::string_view kind, const card_payment::TerminalReport& report,
                                                const till_config::TillConfig& till);

}  // namespace tovarn::receipt_layout::kortterminal
