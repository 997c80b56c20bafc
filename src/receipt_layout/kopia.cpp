#include "src/receipt_layout/kopia.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "src/receipt_layout_rows.hpp"

namespace tovarn::receipt_layout::kopia {
namespace {

TextRow banner() {
    return text_row_1col("dbl_size", "KOPIA", Align::Center);
}

TextRow line(std::string text) {
    return text_row_1col("normal", std::move(text), Align::Left);
}

bool is_receipt_title(const ReceiptRow& row) {
    const auto* text = std::get_if<TextRow>(&row);
    return text && text->columns.size() == 1 && text->columns.front() == "KVITTO";
}

}  // namespace

ReceiptLayout build_receipt_copy_layout(const ReceiptLayout& stored, std::string_view control_code,
                                        std::string_view produced_at) {
    ReceiptLayout copy = stored;
    auto& rows = copy.rows;
    if (const auto title = std::find_if(rows.begin(), rows.end(), is_receipt_title); title != rows.end()) {
        *title = banner();
    } else {
        rows.insert(rows.begin(), banner());
    }
    rows.push_back(line(std::string(24, '-')));
    rows.push_back(line(fmt::format("Kopia framställd {}", produced_at)));
    if (!control_code.empty()) {
        rows.push_back(line("Kontrollkod kopia:"));
        for (auto& part : split_control_code(control_code)) rows.push_back(line(std::move(part)));
    }
    rows.push_back(banner());
    return copy;
}

}  // namespace tovarn::receipt_layout::kopia
