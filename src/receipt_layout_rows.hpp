#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/receipt_layout.hpp"

// What every printout builder shares: how amounts and weights are written and
// the two shapes of text row nearly every printout is made of.
namespace tovarn::receipt_layout {

// Kronor, a colon and two öre digits ("12:50", "0:05"); a negative amount is
// a minus sign before the text of its magnitude ("-1:50").
std::string format_amount(std::int64_t minor);

// Whole kilograms, a comma and three gram digits: "1,250 kg", "0,800 kg".
std::string format_weight(std::int64_t milli);

// One text with a row-level alignment; no stops, no column styles, no row id.
TextRow text_row_1col(std::string style, std::string text, Align align);

// A label and a value at two stops (in per cent of the width), each aligned
// within its span. The texts are taken as they are.
TextRow text_row_2col(std::string style, double left_stop, double right_stop, Align left_align,
                      Align right_align, std::string left, std::string right);

// A control code as receipts print it: up to its first ';' on one row and
// the rest, from that ';' on, on the next; a code without ';' on one row.
std::vector<std::string> split_control_code(std::string_view code);

}  // namespace tovarn::receipt_layout
