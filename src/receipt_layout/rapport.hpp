#pragma once

#include "src/receipt_layout.hpp"
#include "src/report.hpp"

// The X and Z day reports as the receipt printer prints them.
namespace tovarn::receipt_layout::rapport {

// One layout for both kinds: a Z report adds its number and the control unit
// to the header. Every figure comes ready from the report data.
ReceiptLayout report_data_to_receipt_layout(const report::XReportData& data);

}  // namespace tovarn::receipt_layout::rapport
