#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/src/result.hpp"
#include "src/receipt_layout.hpp"

// The JSON form of a layout: the compact text is the body the printer service
// prints from, the value is what the journal keeps. Both programs read it with
// the one reader below, so the till and the printer service never disagree on
// what a layout is.
namespace tovarn::receipt_layout {

// Compact, keys in declaration order, empty optional parts left out, non-finite
// numbers as null. A text that is not UTF-8 is written with U+FFFD in place of
// the bad bytes, so writing never fails.
std::string to_json_text(const ReceiptLayout& layout);
nlohmann::ordered_json to_json_value(const ReceiptLayout& layout);

// `too_large`: the layout holds more than a printer can print (the bounds of
// receipt_layout.hpp, or more values than `kMaxLayoutValues`), which a
// server answers apart from a layout that is wrong.
struct LayoutReadError {
    std::string message;
    bool too_large = false;
};

// What a layout's text may hold: some 25 values make a row of a few columns
// with their tabs and alignments, so this is four thousand such rows, more
// than the longest printout has room for (a line of text takes 30 dot rows).
// (The nesting is bounded by the reader itself, which says where.)
inline constexpr std::size_t kMaxLayoutValues = 100'000;

// Text (a request body): messages end in " at line L column C"; a problem
// inside a row stands just behind that row's closing brace. A text beyond
// `kMaxLayoutValues` values is refused before it is read into a tree:
// "request body too large: too many values".
base::Result<ReceiptLayout, LayoutReadError> from_json_text(std::string_view text);
// A value (journal data): the same messages without a position. Keys other
// than the layout's are passed over, so a whole journal event may be given.
base::Result<ReceiptLayout, LayoutReadError> from_json_value(const nlohmann::ordered_json& value);
base::Result<ReceiptLayout, LayoutReadError> from_json_value(const nlohmann::json& value);

}  // namespace tovarn::receipt_layout
