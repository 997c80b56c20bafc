// What the operator display and the customer display show of the till.

#include "src/till_snapshot.hpp"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/src/utf8.hpp"
#include "src/money.hpp"
#include "src/receipt_layout/kvitto.hpp"
#include "src/receipt_layout_rows.hpp"
#include "src/till.hpp"

namespace tovarn::till {
namespace {

using receipt_layout::Align;

DisplayColumn column(std::string text, double percent, Align align) {
    return {std::move(text), percent, align};
}

// The narrowest receipt (58 mm paper) holds 32 characters a line, and an
// operator display shows a row on one line, cutting what does not fit.
constexpr std::size_t kWarningRowWidth = 32;

// A warning as display rows broken between words, each within the width, so
// that the whole text shows; a word longer than a row is broken inside.
void push_warning_rows(std::vector<DisplayLine>& lines, std::string_view text) {
    std::string row;
    const auto push = [&] {
        if (!row.empty()) lines.push_back(DisplayLine{std::nullopt, {{std::exchange(row, {}), 0.0}}, "warning"});
    };
    for (std::string_view word : base::utf8::split_white_space(text)) {
        if (!row.empty() && base::utf8::length(row) + 1 + base::utf8::length(word) > kWarningRowWidth) push();
        while (base::utf8::length(word) > kWarningRowWidth) {
            push();
            const std::string_view part = base::utf8::prefix(word, kWarningRowWidth);
            row = part;
            push();
            word.remove_prefix(part.size());
        }
        if (!row.empty()) row += ' ';
        row += word;
    }
    push();
}

}  // namespace

DisplayLine row_to_display_line(const receipt_layout::ReceiptRow& row) {
    if (const auto* text = std::get_if<receipt_layout::TextRow>(&row)) {
        std::optional<std::uint64_t> row_id;
        if (text->row_id && *text->row_id >= 0) row_id = static_cast<std::uint64_t>(*text->row_id);
        return {row_id, text_row_to_columns(*text), text->style};
    }
    if (const auto* image = std::get_if<receipt_layout::ImageRow>(&row)) {
        return {std::nullopt, {{fmt::format("[BILD: {}]", image->source), 0.0, image->align}}, "normal"};
    }
    const auto& qr = std::get<receipt_layout::QrRow>(row);
    return {std::nullopt, {{"[QR]", 0.0, qr.align}}, "normal"};
}

std::vector<DisplayColumn> text_row_to_columns(const receipt_layout::TextRow& row) {
    std::vector<DisplayColumn> columns;
    if (!row.tabs_percent.empty()) {
        for (std::size_t i = 0; i < row.columns.size(); ++i) {
            columns.push_back(column(row.columns[i], i < row.tabs_percent.size() ? row.tabs_percent[i] : 0.0,
                                     i < row.alignments.size() ? row.alignments[i] : Align::Left));
        }
        return columns;
    }
    std::string text = row.columns.empty() ? std::string() : row.columns.front();
    const Align align = row.align.value_or(Align::Left);
    columns.push_back(column(std::move(text), align == Align::Center ? 50.0 : 0.0, align));
    return columns;
}

DisplaySnapshot Till::display_snapshot() const {
    DisplaySnapshot s;
    s.selected_line_event_id = selected_line_event_id;
    if (pending_z_report_print) {
        s.mode.value = DisplayMode::AwaitingConfirmation{"Z-rapport: försök skriva ut igen? (Y/N)"};
    } else if (journal.pending()) {
        // Answered first, so asked first (see answer_yes_no).
        s.mode.value = DisplayMode::AwaitingConfirmation{"Försök igen? (Y/N)"};
    } else if (pending_control_unit_decision) {
        s.mode.value =
            DisplayMode::AwaitingConfirmation{"Kontrollenheten svarar inte - försök igen? (Ja/Nej)"};
    } else if (pending_grand_total_minor) {
        s.mode.value = DisplayMode::AwaitingConfirmation{"Grand total kunde inte sparas - försök igen? (Ja/Nej)"};
    } else if (!interrupted_card_charges.empty()) {
        s.mode.value =
            DisplayMode::AwaitingConfirmation{interrupted_card_charge_question(interrupted_card_charges.front())};
    } else if (print_sink.has_pending()) {
        s.mode.value = DisplayMode::AwaitingConfirmation{"Skriv kvitto? (Y/N)"};
    } else if (unknown_barcode) {
        s.mode.value = DisplayMode::RegisteringProduct{*unknown_barcode};
    } else if (credit_awaiting_checksum_minor) {
        s.mode.value = DisplayMode::AwaitingCreditChecksum{*credit_awaiting_checksum_minor};
    } else if (journal_print_first_z) {
        s.mode.value = DisplayMode::AwaitingLastZ{*journal_print_first_z};
    }
    s.buffer = buffer.empty() ? "0" : buffer;
    if (entry_kept_after_refusal && !buffer.empty())
        s.entry_notice = fmt::format("Inslaget {} står kvar - tryck C för att rensa", buffer);
    for (const auto& line : receipt.lines)
        s.cart_lines.push_back({line.product_group_name, line.amount_minor});

    const receipt_layout::ReceiptLayout layout =
        pending_receipt_print
            ? receipt_layout::kvitto::build_receipt_layout(pending_receipt_print->receipt,
                                                           pending_receipt_print->payment, company_info)
            : receipt_layout::kvitto::build_receipt_layout_in_progress(receipt);
    if (clock_warning) s.display_lines.push_back(DisplayLine{std::nullopt, {{*clock_warning, 0.0}}, "warning"});
    if (designation_warning) push_warning_rows(s.display_lines, *designation_warning);
    if (cut_short_warning) push_warning_rows(s.display_lines, *cut_short_warning);
    for (const auto& row : layout.rows) s.display_lines.push_back(row_to_display_line(row));

    s.pending_quantity = pending_quantity;
    s.subtotal_minor = receipt.line_total();
    // The breakdown fails only on a rate that is no number, which no line the
    // till makes or restores carries.
    if (const auto breakdown = receipt.vat_breakdown()) {
        for (const auto& row : *breakdown) s.vat_minor = money::saturating_add(s.vat_minor, row.vat_minor);
    }
    s.active_tab_index = active_tab_index;
    return s;
}

CustomerDisplaySnapshot Till::customer_display_snapshot() const {
    using receipt_layout::format_amount;
    CustomerDisplaySnapshot s;
    if (const auto* to_pay = std::get_if<CustomerDisplayState::ToPay>(&customer_display.value)) {
        s.row1 = {column("Att betala", 0.0, Align::Left)};
        s.row2 = {column(format_amount(to_pay->amount_minor), 0.0, Align::Right)};
    } else if (const auto* change = std::get_if<CustomerDisplayState::Change>(&customer_display.value)) {
        s.row1 = {column("Växel", 0.0, Align::Left)};
        s.row2 = {column(format_amount(change->amount_minor), 0.0, Align::Right)};
    } else if (const auto* line = std::get_if<CustomerDisplayState::Line>(&customer_display.value)) {
        s.row1 = {column(line->text, 0.0, Align::Left)};
        s.row2 = {column(std::to_string(line->quantity), 0.0, Align::Left),
                  column(format_amount(line->amount_minor), 50.0, Align::Right)};
    }
    return s;
}

}  // namespace tovarn::till
