#include <map>

#include "base/src/utf8.hpp"
#include "src/money.hpp"
#include "src/skvfs_xml_export.hpp"

// A receipt rebuilt from the journal, written as the `Handelse` of a
// `Kassakvitto`.
namespace tovarn::skvfs_xml_export {
namespace {

constexpr std::size_t kControlCodeLength = 59;

// The control code at exactly 59 characters: cut, or filled with the digit 0.
std::string control_code_59(std::string_view code) {
    std::string out(base::utf8::prefix(code, kControlCodeLength));
    out.append(kControlCodeLength - base::utf8::length(out), '0');
    return out;
}

// 0.25 gives 2500: the rate to four decimals, the key its VAT is summed under;
// written as an amount (2500 gives "25.00").
std::int64_t rate_key(double vat_rate) {
    return money::round_half_away_from_zero(vat_rate * 10000.0);
}

void write_line(XmlWriter& out, const PendingLine& line) {
    out.open("SaldArtikel");
    out.leaf_number("IdentitetsbeteckningForRegistreringAvArtiklar", line.event_id);
    out.leaf("TypAvArtikel", line.is_service ? "TJANST" : "VARA");
    out.leaf("NamnPaHuvudgrupp", line.product_group_name);
    if (line.sku) {
        out.leaf("Artikelnummer", *line.sku);
    } else {
        out.leaf_number("Artikelnummer", line.product_group_number);
    }
    out.leaf("Artikelnamn", line.product_group_name);
    out.leaf_number("AntalAvSaldArtikel", line.quantity);
    out.leaf_amount("PrisPaSaldArtikel", line.amount_minor);
    if (!line.discounts.empty()) {
        out.open("RabatterPaSaldArtikelLISTA");
        for (const auto& discount : line.discounts) {
            out.open("RabattPaSaldArtikel");
            out.leaf("BenamningPaRabatt", discount.name);
            out.leaf_amount("RabattensBelopp", discount.amount_minor);
            out.close("RabattPaSaldArtikel");
        }
        out.close("RabatterPaSaldArtikelLISTA");
    }
    out.leaf("MervardesskattesatsForSaldArtikel", two_decimals(line.vat_rate * 100.0));
    out.leaf_amount("MervardesskattPaSaldArtikel", line_vat_minor(line.amount_minor, line.vat_rate));
    out.leaf("ArtikelnsRegistreringstidpunkt", line.timestamp);
    out.close("SaldArtikel");
}

}  // namespace

PendingLine PendingLine::from_event(const Event& e) {
    PendingLine line;
    line.product_group_name = event_text(e, "product_group_name");
    line.timestamp = event_text(e, "timestamp");
    line.sku = journal_fields::text(e, "sku");
    line.event_id = event_integer(e, "event_id");
    line.product_group_number = event_integer(e, "product_group_number");
    line.amount_minor = event_integer(e, "amount_minor");
    line.vat_rate = journal_fields::number(e, "vat_rate").value_or(0.0);
    line.quantity = journal_fields::integer32(e, "quantity").value_or(1);
    line.is_service = journal_fields::boolean(e, "is_service").value_or(false);
    return line;
}

std::int64_t line_vat_minor(std::int64_t amount_minor, double vat_rate) {
    return money::line_vat(amount_minor, vat_rate);
}

bool is_electronic_status(std::string_view status) {
    std::string lower(status);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower == "electronic" || lower.starts_with("elektron");
}

void write_receipt_handelse(XmlWriter& out, const ExportContext& context, const ReconstructedReceipt& receipt) {
    std::int64_t receipt_vat = 0;
    std::int64_t total_discount = 0;
    std::map<std::int64_t, std::int64_t> vat_by_rate_key;
    for (const auto& line : receipt.lines) {
        const std::int64_t vat = line_vat_minor(line.amount_minor, line.vat_rate);
        receipt_vat = money::saturating_add(receipt_vat, vat);
        auto& at_rate = vat_by_rate_key[rate_key(line.vat_rate)];
        at_rate = money::saturating_add(at_rate, vat);
        for (const auto& discount : line.discounts)
            total_discount = money::saturating_add(total_discount, discount.amount_minor);
    }

    out.open("Handelse");
    out.leaf("Kassabeteckning", context.register_designation);
    out.leaf("Registreringstidpunkt", receipt.timestamp);
    out.open("Kassakvitto");
    out.leaf("ForetagetsNamn", context.company_name);
    out.leaf("OrganisationsnummerEllerPersonnummer", ascii_digits(context.organisation_number));
    out.leaf("DenAdressDarForsaljningSker", context.address);
    out.leaf("DatumOchKlockslagNarKvittoFramstalls", receipt.timestamp);
    out.leaf_number("LopnummerForKassakvitto", receipt.receipt_number);
    out.leaf("Kassabeteckning", context.register_designation);
    out.open("SaldaArtiklarLISTA");
    for (const auto& line : receipt.lines) write_line(out, line);
    out.close("SaldaArtiklarLISTA");
    if (total_discount > 0) out.leaf_amount("TotaltRabattbeloppPaKvitto", total_discount);
    out.leaf_amount("TotaltForsaljningsbeloppISvenskaKronor", receipt.amount_minor);
    out.leaf_amount("MervardesskattPaForsaljningsbeloppet", receipt_vat);
    out.open("TotalaForsaljningssummorPerBetalningsmedelLISTA");
    out.open("TotalForsaljningssummaPerBetalningsmedel");
    out.leaf("Betalningsmedel", swedish_payment_method(receipt.method));
    out.leaf_amount("ForsaljningssummaPerBetalningsmedel", receipt.amount_minor);
    out.close("TotalForsaljningssummaPerBetalningsmedel");
    out.close("TotalaForsaljningssummorPerBetalningsmedelLISTA");
    out.open("MervardesskattPaOlikaSkattesatserLISTA");
    for (const auto& [key, vat] : vat_by_rate_key) {
        out.open("MervardesskattPerSkattesats");
        out.leaf_amount("Mervardesskattesats", key);
        out.leaf_amount("TotaltMervardesskattebeloppPerSkattesats", vat);
        out.close("MervardesskattPerSkattesats");
    }
    out.close("MervardesskattPaOlikaSkattesatserLISTA");
    if (receipt.electronic) out.leaf("ElektronisktKassakvitto", "JA");
    out.leaf_number("LopnummerForZDagrapportPaKvitto", receipt.z_period);
    out.leaf("TillverkningsnummerForKontrollenheten", pad_or_truncate_17(context.control_unit_manufacturing_id));
    if (receipt.verified && !receipt.control_code.empty()) {
        out.leaf("Kontrollkod", control_code_59(receipt.control_code));
    } else {
        out.leaf("UtskriftAvKvittoUtanAttKontrollprogrammetHarKontaktMedKontrollservern", "JA");
    }
    out.close("Kassakvitto");
    out.close("Handelse");
}

}  // namespace tovarn::skvfs_xml_export
