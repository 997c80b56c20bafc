#include "base/src/json_plain.hpp"
#include "src/skvfs_xml_export.hpp"

// An X or Z day report event written as the `Handelse` of an `XDagrapport`
// or `ZDagrapport`, each element read from the event's own key.
namespace tovarn::skvfs_xml_export {
namespace {

// The key's text, else empty.
std::string_view text_of(const ReportEvent& event, const char* key) {
    const auto it = event.find(key);
    if (it == event.end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
}

// The key's integer when it fits 64 signed bits, else 0.
std::int64_t integer_of(const ReportEvent& event, const char* key) {
    const auto it = event.find(key);
    if (it == event.end()) return 0;
    return base::json::as_i64(*it).value_or(0);
}

class ReportWriter {
  public:
    ReportWriter(XmlWriter& out, const ReportEvent& event) : out_(out), event_(event) {}

    void text(std::string_view element, const char* key) { out_.leaf(element, text_of(event_, key)); }
    void amount(std::string_view element, const char* key) { out_.leaf_amount(element, integer_of(event_, key)); }
    void count(std::string_view element, const char* key) { out_.leaf_number(element, integer_of(event_, key)); }
    // A count written as a quantity: 7 gives "7.00".
    void quantity(std::string_view element, const char* key) {
        out_.leaf(element, std::to_string(integer_of(event_, key)) + ".00");
    }

    // The members of the key's object, when it is one with members.
    const ReportEvent* members(const char* key) const {
        const auto it = event_.find(key);
        if (it == event_.end() || !it->is_object() || it->empty()) return nullptr;
        return &*it;
    }

    void main_groups() {
        const ReportEvent* groups = members("total_sales_by_main_group_minor");
        if (!groups) return;
        out_.open("TotalaForsaljningssummorForOlikaHuvudgrupperLISTA");
        for (const auto& [name, value] : groups->items()) {
            out_.open("TotalForsaljningssummaForHuvudgrupp");
            out_.leaf("NamnPaHuvudgrupp", name);
            out_.leaf_amount("TotalForsaljningssummaForHuvudgrupp", base::json::as_i64(value).value_or(0));
            out_.close("TotalForsaljningssummaForHuvudgrupp");
        }
        out_.close("TotalaForsaljningssummorForOlikaHuvudgrupperLISTA");
    }

    void vat_rates() {
        out_.open("MervardesskattPaOlikaSkattesatserLISTA");
        const auto it = event_.find("vat_by_rate");
        if (it == event_.end() || !it->is_array() || it->empty()) {
            vat_rate("0.00", "0.00");
        } else {
            for (const auto& rate : *it) {
                double fraction = 0.0;
                std::int64_t vat = 0;
                if (rate.is_object()) {
                    if (const auto r = rate.find("vat_rate"); r != rate.end() && r->is_number())
                        fraction = r->get<double>();
                    vat = integer_of(rate, "vat_minor");
                }
                vat_rate(two_decimals(fraction * 100.0), amount_text(vat));
            }
        }
        out_.close("MervardesskattPaOlikaSkattesatserLISTA");
    }

    void payment_methods() {
        out_.open("TotalaForsaljningssummorPerBetalningsmedelLISTA");
        if (const ReportEvent* methods = members("sales_by_payment_method_minor")) {
            for (const auto& [name, value] : methods->items())
                payment_method(swedish_payment_method(name), amount_text(base::json::as_i64(value).value_or(0)));
        } else {
            payment_method("KONTANT", "0.00");
        }
        out_.close("TotalaForsaljningssummorPerBetalningsmedelLISTA");
    }

  private:
    void vat_rate(const std::string& rate, const std::string& vat) {
        out_.open("MervardesskattPerSkattesats");
        out_.leaf("Mervardesskattesats", rate);
        out_.leaf("TotaltMervardesskattebeloppPerSkattesats", vat);
        out_.close("MervardesskattPerSkattesats");
    }

    void payment_method(const std::string& method, const std::string& amount) {
        out_.open("TotalForsaljningssummaPerBetalningsmedel");
        out_.leaf("Betalningsmedel", method);
        out_.leaf("ForsaljningssummaPerBetalningsmedel", amount);
        out_.close("TotalForsaljningssummaPerBetalningsmedel");
    }

    XmlWriter& out_;
    const ReportEvent& event_;
};

}  // namespace

void write_report_handelse(XmlWriter& out, const ExportContext& context, bool is_z, const ReportEvent& event) {
    const std::string_view report = is_z ? "ZDagrapport" : "XDagrapport";
    ReportWriter r(out, event);
    out.open("Handelse");
    out.leaf("Kassabeteckning", context.register_designation);
    out.leaf("Registreringstidpunkt", text_of(event, "timestamp"));
    out.open(report);
    r.text("ForetagetsNamn", "company_name");
    out.leaf("OrganisationsnummerEllerPersonnummer", ascii_digits(text_of(event, "organisation_number")));
    r.text("DatumOchKlockslagNarRapportFramstalls", "produced_at");
    if (is_z) {
        r.count("LopnummerForZDagrapport", "z_report_sequence_number");
        r.text("Kassabeteckning", "register_designation");
        r.text("TillverkningsnummerForKassaregistret", "control_unit_serial_number");
        r.text("ModellbeteckningForKassaregistret", "control_unit_model");
        out.leaf("ModellEllerProgramForKassaregistret", "tovarn");
        r.text("VersionsnummerForKassaregistret", "control_unit_version");
    } else {
        r.text("Kassabeteckning", "register_designation");
    }
    r.amount("TotalForsaljningssumma", "total_sales_minor");
    r.main_groups();
    r.vat_rates();
    r.amount("VaxelkassansBeloppISvenskaKronor", "change_fund_minor");
    r.quantity("AntalSaldaVaror", "items_sold_count");
    r.quantity("AntalSaldaTjanster", "services_sold_count");
    r.count("AntalKassakvitton", "receipt_count");
    r.count("AntalKassaladoppningar", "drawer_openings_count");
    r.count("AntalKvittokopior", "receipt_copies_count");
    r.amount("TotaltBeloppPaKvittokopior", "receipt_copies_total_minor");
    r.count("AntalKvittonSomTagitsFramIOvningslage", "training_mode_receipts_count");
    r.amount("TotaltBeloppIOvningslage", "training_mode_total_minor");
    r.payment_methods();
    r.count("AntalReturer", "return_count");
    r.amount("ReturernasBelopp", "return_total_minor");
    r.amount("RabatternasBelopp", "discount_total_minor");
    r.count("AntalOvrigaRegistreringarSomMinskatDagensForsaljningsbelopp", "other_reduction_count");
    r.amount("TotaltBeloppAvOvrigaRegistreringarSomMinskatDagensForsaljningsbelopp", "other_reduction_total_minor");
    r.count("AntalOavslutadeForsaljningar", "unfinished_sale_count");
    r.amount("TotaltBeloppAvOavslutadeForsaljningar", "unfinished_sale_total_minor");
    r.amount("GrandTotalForsaljning", "grand_total_sales_minor");
    r.amount("GrandTotalRetur", "grand_total_returns_minor");
    r.amount("GrandTotalNetto", "grand_total_net_minor");
    out.close(report);
    out.close("Handelse");
}

}  // namespace tovarn::skvfs_xml_export
