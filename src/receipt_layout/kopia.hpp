#pragma once

#include <string_view>

#include "src/receipt_layout.hpp"

namespace tovarn::receipt_layout::kopia {

// A receipt printed again: the stored layout of its first print with "KOPIA"
// in place of its title (or first, when it has none), then the time of the
// copy, the copy's own control code and "KOPIA" once more. Number, width and
// footer stay those of the stored layout.
ReceiptLayout build_receipt_copy_layout(const ReceiptLayout& stored, std::string_view control_code,
                                        std::string_view produced_at);

}  // namespace tovarn::receipt_layout::kopia
