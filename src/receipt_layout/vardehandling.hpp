#pragma once

#include <string_view>

#include "src/company_info.hpp"
#include "src/receipt_layout.hpp"
#include "src/till_config.hpp"
#include "src/value_document.hpp"

namespace tovarn::receipt_layout::vardehandling {

// The printout of a value document: its kind, the company, the amount, its
// number and dates, the till, the QR code and the code for manual entry, so
// that any till can redeem it later.
ReceiptLayout build_value_document_layout(const value_document::ValueDocument& document, std::string_view qr_text,
                                          std::string_view manual_code, const company_info::CompanyInfo& company,
                                          const till_config::TillConfig& till);

}  // namespace tovarn::receipt_layout::vardehandling
