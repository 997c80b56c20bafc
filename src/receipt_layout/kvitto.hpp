#pragma once

#include "src/company_info.hpp"
#include "src/receipt.hpp"
#include "src/receipt_layout.hpp"
#include "src/receipt_logo.hpp"
#include "src/till_payment_result.hpp"

// The customer's receipt of a finished sale, and the receipt still being rung
// up as the till's receipt view shows it. Everything comes from the arguments.
namespace tovarn::receipt_layout::kvitto {

ReceiptLayout build_receipt_layout_with_logo(const receipt::Receipt& receipt,
                                             const till::CashPaymentResult& payment,
                                             const company_info::CompanyInfo& company,
                                             const receipt_logo::ReceiptLogoConfig& logo);

// With the default logo settings, that is without a logo.
ReceiptLayout build_receipt_layout(const receipt::Receipt& receipt, const till::CashPaymentResult& payment,
                                   const company_info::CompanyInfo& company);

// Line by line, not consolidated, each row carrying its line's row id so the
// operator can select it; then the subtotal.
ReceiptLayout build_receipt_layout_in_progress(const receipt::Receipt& receipt);

}  // namespace tovarn::receipt_layout::kvitto
