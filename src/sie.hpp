#pragma once

#include <string>
#include <string_view>

#include "src/bookkeeping.hpp"
#include "src/chart_of_accounts.hpp"

// The Z-day voucher as an SIE file of type 4 for the shop's accounting
// system: PC8 bytes, CR LF line ends.
namespace tovarn::sie {

// The whole file. Account names come from the chart (an unlisted account
// gets an empty name); `generation_date` is written as it is (YYYYMMDD).
// A control character inside any value is written as '?', so that no value
// can start a record of its own.
std::string render_sie(const bookkeeping::Voucher& voucher, const chart_of_accounts::ChartOfAccounts& chart,
                       std::string_view company_name, std::string_view organisation_number,
                       std::string_view generation_date);

// The text as an SIE string: backslashes doubled, then double quotes
// escaped with a backslash, the whole between double quotes.
std::string field(std::string_view text);

// The text in PC8: ASCII as it is, the letters of code page 437 that the
// file's readers expect at their places (Ø and ø where code page 865 has
// them), every other character '?'.
std::string to_pc8(std::string_view text);

}  // namespace tovarn::sie
