#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/receipt_layout.hpp"

// What the till shows, as plain records the till program turns into its
// state message: the operator display and the two rows facing the customer.
namespace tovarn::till {

// One column of a display row.
struct DisplayColumn {
    std::string text;
    double percent = 0.0;  // where the column starts, in per cent of the display width
    receipt_layout::Align align = receipt_layout::Align::Left;

    bool operator==(const DisplayColumn&) const = default;
};

// One row of the receipt as it would print.
struct DisplayLine {
    std::optional<std::uint64_t> row_id;  // the row id of a text row, which selects its sale line
    std::vector<DisplayColumn> columns;
    std::string style;
};

// One line of the open receipt.
struct CartLine {
    std::string group_name;
    std::int64_t amount_minor = 0;
};

// What the operator display is doing.
struct DisplayMode {
    struct Price {};
    struct AwaitingConfirmation {
        std::string question;
    };
    struct RegisteringProduct {
        std::string barcode;
    };
    struct AwaitingCreditChecksum {
        std::int64_t amount_minor = 0;
    };
    // The journal key has the first Z number of a range and waits for the last.
    struct AwaitingLastZ {
        std::int64_t first_z = 0;
    };

    std::variant<Price, AwaitingConfirmation, RegisteringProduct, AwaitingCreditChecksum, AwaitingLastZ> value;
};

// The operator display.
struct DisplaySnapshot {
    std::optional<std::uint64_t> selected_line_event_id;
    DisplayMode mode;
    std::string buffer = "0";
    // Said while digits that a refused command left are still typed.
    std::optional<std::string> entry_notice;
    std::vector<CartLine> cart_lines;
    std::vector<DisplayLine> display_lines;
    std::optional<std::uint32_t> pending_quantity;
    std::int64_t subtotal_minor = 0;
    std::int64_t vat_minor = 0;
    std::uint64_t active_tab_index = 0;
};

// The two rows facing the customer.
struct CustomerDisplaySnapshot {
    std::vector<DisplayColumn> row1;
    std::vector<DisplayColumn> row2;
};

// A text row of a layout as display columns: one per text column at its tab
// stop when the row has stops, else its first text placed as the row is.
std::vector<DisplayColumn> text_row_to_columns(const receipt_layout::TextRow& row);

// One row of the receipt view: a text row's columns, or a placeholder for an
// image ("[BILD: source]") or a QR code ("[QR]").
DisplayLine row_to_display_line(const receipt_layout::ReceiptRow& row);

}  // namespace tovarn::till
