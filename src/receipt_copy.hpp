#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "src/receipt.hpp"
#include "src/receipt_layout.hpp"

// An earlier receipt rebuilt from the journal, for its one copy: the lines as
// sold, the layout that was printed, and whether a copy was made already.
namespace tovarn::receipt_copy {

struct OriginalReceipt {
    receipt::Receipt receipt;  // lines with their corrections and removals; no payments
    std::optional<receipt_layout::ReceiptLayout> layout;
    std::int64_t receipt_number = 0;
    bool copy_made = false;
};

// A product group's VAT rate (a fraction) and name, for lines whose event
// lacks them; none for a group the till does not know.
using GroupLookup = std::function<std::optional<std::pair<double, std::string>>(std::uint32_t group_number)>;

// Replays the journal files of periods 1 to `open_period` (at least 1) and
// gives the last receipt numbered `receipt_number` that the control unit
// accepted. Only reads; no file, line or value stops it: what cannot be read
// is passed over.
std::optional<OriginalReceipt> find_original(const std::filesystem::path& journal_dir, std::int64_t open_period,
                                             std::int64_t receipt_number, const GroupLookup& groups);

}  // namespace tovarn::receipt_copy
