#include "src/receipt_layout/vardehandling.hpp"

#include <string>

#include "base/src/utf8.hpp"
#include "src/receipt_layout_rows.hpp"

namespace tovarn::receipt_layout::vardehandling {
namespace {

TextRow centred(std::string style, std::string text) {
    return text_row_1col(std::move(style), std::move(text), Align::Center);
}

TextRow blank() {
    return centred("normal", "");
}

TextRow label(std::string name, std::string value) {
    return text_row_2col("normal", 0, 50, Align::Left, Align::Left, std::move(name), std::move(value));
}

// The date of a time stamp: its first ten characters, counted as characters.
std::string first_ten_characters(std::string_view text) {
    return std::string(base::utf8::prefix(text, 10));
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
    rows.push_back(label("Org.nr", company.organization.taxID));
    rows.push_back(blank());
    rows.push_back(centred("dbl_size", format_amount(document.amount_minor)));
    rows.push_back(blank());
    rows.push_back(label("Nummer", std::to_string(document.number)));
    rows.push_back(label("Utfärdat", first_ten_characters(document.issued_at)));
    if (document.issued_on_receipt) rows.push_back(label("Avser kvitto", std::to_string(*document.issued_on_receipt)));
    if (document.replaces_number) rows.push_back(label("Ersätter nr", std::to_string(*document.replaces_number)));
    if (document.valid_until) rows.push_back(label("Gäller till", first_ten_characters(*document.valid_until)));
    rows.push_back(label("Kassa", till.register_designation));
    rows.push_back(blank());
    rows.push_back(QrRow{std::string(qr_text), Align::Center, 60});
    rows.push_back(centred("normal", "Kod vid manuell inlösen"));
    rows.push_back(centred("dbl_height", std::string(manual_code)));
    rows.push_back(blank());
    rows.push_back(centred("normal", "Värdehandling - inte ett kvitto"));
    rows.push_back(centred("normal", "Löses in i sin helhet; rest"));
    rows.push_back(centred("normal", "utfärdas som ny handling"));
    return layout;
}

}  // namespace tovarn::receipt_layout::vardehandling
