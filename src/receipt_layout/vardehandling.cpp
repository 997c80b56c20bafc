#include "src/receipt_layout/vardehandling.hpp"

#include <string>

#include "src/receipt_layout_rows.hpp"

namespace tovarn::receipt_layout::vardehandling {
namespace {

TextRow centred(std::string style, std::string text) {
    return text_row_1col(std::move(style), std::move(text), Align::Center);
}

TextRow blank() { return centred("normal", ""); }

// The date part of a time stamp: its first ten characters.
std::string date_of(std::string_view stamp) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        const bool starts_character = (static_cast<unsigned char>(stamp[i]) & 0xC0) != 0x80;
        if (starts_character && ++characters > 10) return std::string(stamp.substr(0, i));
    }
    return std::string(stamp);
}

}  // namespace

ReceiptLayout build_value_document_layout(const value_document::ValueDocument& document, std::string_view qr_text,
                                          std::string_view manual_code, const company_info::CompanyInfo& company,
                                          const till_config::TillConfig& till) {
    ReceiptLayout layout;
    layout.receipt_width = "flexible";
    auto& rows = layout.rows;
    rows.push_back(centred("dbl_size", std::string(document.doc_type.display_name())));
    rows.push_back(centred("header", company.organization.legalName));
    rows.push_back(label_row("Org.nr", company.organization.taxID));
    rows.push_back(blank());
    rows.push_back(centred("dbl_size", format_amount(document.amount_minor)));
    rows.push_back(blank());
    rows.push_back(label_row("Nummer", std::to_string(document.number)));
    rows.push_back(label_row("Utfärdat", date_of(document.issued_at)));
    if (document.issued_on_receipt) rows.push_back(label_row("Avser kvitto", std::to_string(*document.issued_on_receipt)));
    if (document.replaces_number) rows.push_back(label_row("Ersätter nr", std::to_string(*document.replaces_number)));
    if (document.valid_until) rows.push_back(label_row("Gäller till", date_of(*document.valid_until)));
    rows.push_back(label_row("Kassa", till.register_designation));
    rows.push_back(blank());
    rows.push_back(QrRow{.data = std::string(qr_text), .align = Align::Center, .width_percent = 60});
    rows.push_back(centred("normal", "Kod vid manuell inlösen"));
    rows.push_back(centred("dbl_height", std::string(manual_code)));
    rows.push_back(blank());
    for (const char* line : {"Värdehandling - inte ett kvitto", "Löses in i sin helhet; rest", "utfärdas som ny handling"}) {
        rows.push_back(centred("normal", line));
    }
    return layout;
}

}  // namespace tovarn::receipt_layout::vardehandling
