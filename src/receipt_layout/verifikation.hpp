#pragma once

#include <string>

#include "src/bookkeeping.hpp"
#include "src/company_info.hpp"
#include "src/receipt_layout.hpp"
#include "src/till_config.hpp"

// The Z day's bookkeeping voucher as a document, rendered to PDF and kept in
// the export archive rather than printed on the receipt printer.
namespace tovarn::receipt_layout::verifikation {

// A row of the account table: the account at the left edge, debit ending at
// three quarters of the width, credit at the right edge.
TextRow account_row(std::string style, std::string account, std::string debit, std::string credit);

// Title, header, one row per posting (with its text beneath it), the sums
// and, when the voucher had to be balanced, the difference before balancing.
ReceiptLayout build_voucher_layout(const bookkeeping::Voucher& voucher,
                                   const company_info::CompanyInfo& company,
                                   const till_config::TillConfig& till);

}  // namespace tovarn::receipt_layout::verifikation
