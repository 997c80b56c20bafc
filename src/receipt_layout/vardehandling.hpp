#pragma once

#include <string_view>

#include "src/company_info.hpp"
#include "src/receipt_layout.hpp"
#include "src/till_config.hpp"
#include "src/value_document.hpp"

namespace tovarn::receipt_layout::vardehandling {

// The paper of an issued credit note, gift card or bonus check: its kind,
// amount and number, what it was issued on, and the two codes that redeem it
// at any till (the QR code and the code for typing by hand).
ReceiptLayout build_value_document_layout(const value_document::ValueDocument& document, std::string_view qr_text,
                                          std::string_view manual_code, const company_info::CompanyInfo& company,
                                          const till_config::TillConfig& till);

}  // namespace tovarn::receipt_layout::vardehandling
