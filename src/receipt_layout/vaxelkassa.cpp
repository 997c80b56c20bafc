#include "src/receipt_layout/vaxelkassa.hpp"

#include <string>

#include <fmt/format.h>

#include "src/receipt_layout_rows.hpp"

namespace tovarn::receipt_layout::vaxelkassa {

ReceiptLayout build_change_fund_layout(std::int64_t amount_minor, std::optional<std::int64_t> previous_minor,
                                       std::optional<std::uint64_t> carried_from_z, std::string_view registered_at,
                                       const till_config::TillConfig& till) {
    ReceiptLayout layout;
    layout.receipt_width = "flexible";
    auto& rows = layout.rows;
    rows.push_back(text_row_1col("bold_total", "VÄXELKASSA", Align::Center));
    rows.push_back(text_row_1col("normal", till.register_designation, Align::Center));
    rows.push_back(text_row_1col("normal", std::string(registered_at), Align::Center));
    rows.push_back(text_row_1col("normal", std::string(24, '-'), Align::Center));
    rows.push_back(text_row_2col("bold_total", 0, 85, Align::Left, Align::Right, "Växelkassa",
                                 format_amount(amount_minor)));
    if (carried_from_z) {
        rows.push_back(text_row_1col("normal", fmt::format("Överförd från Z {}", *carried_from_z), Align::Left));
    }
    if (previous_minor) {
        rows.push_back(
            text_row_2col("normal", 0, 85, Align::Left, Align::Right, "Ersätter", format_amount(*previous_minor)));
    }
    TextRow empty_line;
    empty_line.style = "normal";
    empty_line.columns = {""};
    rows.push_back(std::move(empty_line));
    rows.push_back(text_row_1col("normal", "Signatur: " + std::string(20, '_'), Align::Left));
    return layout;
}

}  // namespace tovarn::receipt_layout::vaxelkassa
