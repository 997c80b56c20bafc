#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "src/receipt_layout.hpp"

// The journal of a range of Z periods on paper: every event as indented JSON
// text, one printed row per line.
namespace tovarn::receipt_layout::journal {

// The events of the period files `first_z` to `last_z` (inclusive) in the
// journal folder, in order. Missing files, files that are not UTF-8 and lines
// that are not one JSON value are passed over; no rows when last < first.
ReceiptLayout build_journal_printout_layout(const std::filesystem::path& journal_dir, std::int64_t first_z,
                                            std::int64_t last_z);

// One compact journal line laid out over several rows: a line break after
// each comma and opening bracket, closing brackets on a line of their own,
// two spaces per level; an empty object or list stays on its line.
std::vector<ReceiptRow> journal_event_to_receipt_layout_rows(std::string_view line);

}  // namespace tovarn::receipt_layout::journal
