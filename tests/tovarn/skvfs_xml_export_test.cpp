#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/company_info.hpp"
#include "src/journal.hpp"
#include "src/report.hpp"
#include "src/skvfs_xml_export.hpp"
#include "src/till_config.hpp"
#include "tests/support/day_report.hpp"
#include "tests/support/skvfs_check.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace tovarn::skvfs_xml_export;
using Json = nlohmann::ordered_json;
using testing_support::TempDir;

const ExportContext kContext{"Kaffe & Bröd AB", "556677-8899", "Storgatan 1, 111 22, Stockholm", "Kassa 1",
                             "CleanCash Type A", "1.0",        "CC1234",                         "MID-1"};
const ExportTimes kTimes{"2010-01-01T00:00:00", "2026-03-07T12:00:00", "2026-03-07T12:00:00"};

std::string el(const std::string& name, const std::string& text) {
    return "<utreko:" + name + ">" + text + "</utreko:" + name + ">";
}

// One journal line; the time stamp is of no interest here, and the id is left
// out (the export reads the ids of sale lines only), so that a line of a
// period file numbered as the journal numbers them can be put anywhere.
std::string event(const std::string& type, Json data = Json::object()) {
    Json e = {{"event_type", type}, {"timestamp", "2026-03-05T10:00:00"}};
    for (auto& [key, value] : data.items()) e[key] = value;
    return e.dump();
}

// `line` with the event id the journal gave it.
std::string numbered(std::int64_t id, const std::string& line) {
    Json e = Json::parse(line);
    e["event_id"] = id;
    return e.dump();
}

std::string line(std::int64_t id, std::int64_t amount, double rate, Json more = Json::object()) {
    Json data = {{"event_id", id},      {"product_group_number", 1}, {"product_group_name", "Livsmedel"},
                 {"amount_minor", amount}, {"quantity", 1},           {"vat_rate", rate},
                 {"is_service", false}};
    for (auto& [key, value] : more.items()) data[key] = value;
    return event("LINE_ADDED", data);
}

std::string payment(std::int64_t number, std::int64_t amount, const std::string& method = "CASH") {
    return event("PAYMENT", {{"receipt_number", number}, {"method", method}, {"amount_minor", amount}});
}

std::string verification(std::int64_t number, bool success, const std::string& code) {
    return event("CONTROL_UNIT_VERIFICATION", {{"receipt_number", number},
                                               {"success", success},
                                               {"control_unit_id", "CU1"},
                                               {"control_code", code}});
}

std::string distribution(const std::string& status) {
    return event("RECEIPT_DISTRIBUTION", {{"status", status}});
}

class skvfs_journal {
  public:
    void period(std::int64_t number, const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& l : lines) text += l + "\n";
        dir.write(std::filesystem::path("journal") / tovarn::journal::period_file_name(number), text);
    }
    std::filesystem::path journal_dir() const { return dir.path() / "journal"; }
    std::string render(std::int64_t first = 1, std::int64_t last = 1) const {
        auto xml = render_skvfs_xml(journal_dir(), first, last, kContext, kTimes);
        EXPECT_TRUE(xml) << xml.error();
        return xml ? *xml : std::string();
    }

    TempDir dir;
};

// `fragments` appear in this order, and none of `absent` appears.
void expect_in_order(const std::string& xml, const std::vector<std::string>& fragments,
                     const std::vector<std::string>& absent = {}) {
    std::size_t at = 0;
    for (const auto& fragment : fragments) {
        const auto found = xml.find(fragment, at);
        ASSERT_NE(found, std::string::npos) << "missing after position " << at << ": " << fragment << "\nin " << xml;
        at = found + fragment.size();
    }
    for (const auto& fragment : absent) EXPECT_EQ(xml.find(fragment), std::string::npos) << fragment;
}

TEST(skvfs_xml_export, texts_and_figures) {
    EXPECT_EQ(amount_text(12345), "123.45");
    EXPECT_EQ(amount_text(-50), "-0.50");
    EXPECT_EQ(amount_text(0), "0.00");
    EXPECT_EQ(amount_text(std::numeric_limits<std::int64_t>::min()), "-92233720368547758.08");

    EXPECT_EQ(pad_or_truncate_17("123456789012"), "123456789012     ");
    EXPECT_EQ(pad_or_truncate_17("12345678901234567890"), "12345678901234567");
    EXPECT_EQ(pad_or_truncate_17("ÅÄÖåäöÅÄÖåäöÅÄÖåäö"), "ÅÄÖåäöÅÄÖåäöÅÄÖåä") << "characters, not bytes";

    EXPECT_EQ(escape_text("A & B <c> \"d\" 'e'"), "A &amp; B &lt;c&gt; &quot;d&quot; &apos;e&apos;");
    EXPECT_EQ(escape_text("a\x01\x1f\tb\nc\r"), "a\tb\nc\r") << "controls XML forbids are dropped";
    EXPECT_EQ(escape_text("x\xef\xbf\xbey\xef\xbf\xbfz\xef\xbf\xbd"), "xyz\xef\xbf\xbd") << "U+FFFE and U+FFFF";
    EXPECT_EQ(escape_text("bad \xff"), "bad \xef\xbf\xbd");

    EXPECT_EQ(ascii_digits("556677-8899"), "5566778899");
    for (const auto& [name, swedish] : std::vector<std::pair<std::string, std::string>>{
             {"CASH", "KONTANT"}, {"card", "KORT"}, {"Swish", "SWISH"}, {"INVOICE", "FAKTURA"},
             {"credit", "TILLGODO"}, {"PRESENTKORT", "PRESENTKORT"}}) {
        EXPECT_EQ(swedish_payment_method(name), swedish) << name;
    }

    struct Vat {
        std::int64_t amount;
        double rate;
        std::int64_t vat;
    };
    for (const Vat& v : std::vector<Vat>{{12500, 0.25, 2500},
                                         {1000, 0.12, 107},
                                         {-1000, 0.12, -107},
                                         {1060, 0.06, 60},
                                         {5, 1.0, 2},  // a half rounds to even, as on the receipt
                                         {7, 1.0, 4},
                                         {-5, 1.0, -2},
                                         {2450, 0.12, 262},  // 262.5
                                         {0, -1.0, 0},  // not a number
                                         {std::numeric_limits<std::int64_t>::max(), 1e300,
                                          std::numeric_limits<std::int64_t>::max()}}) {
        EXPECT_EQ(line_vat_minor(v.amount, v.rate), v.vat) << v.amount << " at " << v.rate;
    }
}

TEST(skvfs_xml_export, the_context_takes_the_sales_address_and_cuts_it) {
    const auto till = tovarn::till_config::TillConfig{"Kaffe AB", "556677-8899", "Kassa 2"};
    tovarn::company_info::CompanyInfo company;
    company.legalAddress = {"Storgatan 1", "111 22", "Stockholm"};
    company.tradingAddress = {"", "", "Göteborg"};
    auto c = ExportContext::from_config(till, company, "M", "V", "S", "ID");
    EXPECT_EQ(c.address, "Storgatan 1, 111 22, Göteborg");
    EXPECT_EQ(c.company_name, "Kaffe AB");
    EXPECT_EQ(c.register_designation, "Kassa 2");
    EXPECT_EQ(c.control_unit_manufacturing_id, "ID");

    company.legalAddress = {"", "", ""};
    company.tradingAddress = {std::string(70, 'a'), "", "ÅÅÅÅ"};
    c = ExportContext::from_config(till, company, "M", "V", "S", "ID");
    EXPECT_EQ(c.address, std::string(70, 'a') + ", ") << "72 characters";
}

TEST(skvfs_xml_export, an_empty_journal_gives_the_header_and_an_empty_registration_list) {
    skvfs_journal j;
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<utrein:ExportAvDataFranJournalminneEnligtSKVFS2021-16 "
        "xmlns:utrein=\"http://xmls.skatteverket.se/se/skatteverket/td/instans/utredningsstod/1.0\" "
        "xmlns:utreko=\"http://xmls.skatteverket.se/se/skatteverket/td/komponent/utredningsstod/1.0\">" +
        el("BeteckningPaDetKassaregisterSomExportAvDataFranJournalminnetSkerIfran", "Kassa 1") +
        el("TidpunktForNarExportAvDataFranJournalminnetSker", "2026-03-07T12:00:00") +
        "<utreko:ValdPeriodForExportAvDataFranJournalminne>" +
        el("ValdStarttidpunktForExportAvDataFranJournalminnet", "2010-01-01T00:00:00") +
        el("ValdSluttidpunktForExportAvDataFranJournalminnet", "2026-03-07T12:00:00") +
        "</utreko:ValdPeriodForExportAvDataFranJournalminne>"
        "<utreko:BeteckningPaValdaKassaregisterForExportAvDataFranJournalminnenLISTA>" +
        el("BeteckningPaValtKassaregisterForExportAvDataFranJournalminnet", "Kassa 1") +
        "</utreko:BeteckningPaValdaKassaregisterForExportAvDataFranJournalminnenLISTA>"
        "<utreko:InformationOmForetaget>" +
        el("OrganisationsnummerEllerPersonnummer", "5566778899") + el("ForetagetsNamn", "Kaffe &amp; Bröd AB") +
        el("DenAdressDarForsaljningSker", "Storgatan 1, 111 22, Stockholm") +
        "</utreko:InformationOmForetaget><utreko:KassaregistersystemLISTA><utreko:Kassaregistersystemet>" +
        el("TillverkningsnummerForKassaregistret", "CC1234") +
        el("ModellbeteckningForKassaregistret", "CleanCash Type A") +
        el("ModellEllerProgramForKassaregistret", "tovarn") + el("VersionsnummerForKassaregistret", "1.0") +
        el("Kassabeteckning", "Kassa 1") + el("TillverkningsnummerForKontrollenheten", "MID-1            ") +
        "</utreko:Kassaregistersystemet></utreko:KassaregistersystemLISTA>"
        "<utreko:RegistreringLISTA></utreko:RegistreringLISTA>"
        "</utrein:ExportAvDataFranJournalminneEnligtSKVFS2021-16>";
    j.period(1, {});
    EXPECT_EQ(j.render(), expected);

    j.period(1, {line(1, 100, 0.25), payment(1, 100), verification(1, true, "K")});
    EXPECT_EQ(j.render(2, 1), expected) << "a range whose first is after its last reads no files";
}

TEST(skvfs_xml_export, receipts_rebuilt_from_their_events) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> in_order;
        std::vector<std::string> absent = {};
    };
    const std::string no_contact = el("UtskriftAvKvittoUtanAttKontrollprogrammetHarKontaktMedKontrollservern", "JA");
    const std::string code40(40, 'C');
    const std::string nothing = el("RegistreringLISTA", "");
    const std::vector<Case> cases = {
        {"line VAT, receipt VAT and the rates in ascending order",
         {line(1, 12500, 0.25), line(2, 1000, 0.12), payment(7, 13500), verification(7, true, "K")},
         {el("LopnummerForKassakvitto", "7"), el("PrisPaSaldArtikel", "125.00"),
          el("MervardesskattesatsForSaldArtikel", "25.00"), el("MervardesskattPaSaldArtikel", "25.00"),
          el("PrisPaSaldArtikel", "10.00"), el("MervardesskattesatsForSaldArtikel", "12.00"),
          el("MervardesskattPaSaldArtikel", "1.07"), el("TotaltForsaljningsbeloppISvenskaKronor", "135.00"),
          el("MervardesskattPaForsaljningsbeloppet", "26.07"), el("Betalningsmedel", "KONTANT"),
          el("Mervardesskattesats", "12.00"), el("TotaltMervardesskattebeloppPerSkattesats", "1.07"),
          el("Mervardesskattesats", "25.00"), el("TotaltMervardesskattebeloppPerSkattesats", "25.00"),
          el("LopnummerForZDagrapportPaKvitto", "1"), el("TillverkningsnummerForKontrollenheten", "MID-1            "),
          el("Kontrollkod", "K" + std::string(58, '0'))},
         {"ElektronisktKassakvitto", "TotaltRabattbeloppPaKvitto", no_contact}},
        {"a removed line is gone, a corrected amount changes price and VAT only",
         {line(1, 500, 0.25), line(2, 1000, 0.25, {{"sku", "7310"}, {"quantity", 3}}),
          event("LINE_CORRECTED", {{"corrects_event_id", 2}, {"removed", false}, {"new_amount_minor", 2000}}),
          event("LINE_CORRECTED", {{"corrects_event_id", 1}, {"removed", true}}),
          event("LINE_CORRECTED", {{"corrects_event_id", 9}, {"removed", true}}), payment(8, 2000, "card"),
          verification(8, true, "K")},
         {el("IdentitetsbeteckningForRegistreringAvArtiklar", "2"), el("Artikelnummer", "7310"),
          el("AntalAvSaldArtikel", "3"), el("PrisPaSaldArtikel", "20.00"), el("MervardesskattPaSaldArtikel", "4.00"),
          el("Betalningsmedel", "KORT"), el("Kontrollkod", "K" + std::string(58, '0'))},
         {el("IdentitetsbeteckningForRegistreringAvArtiklar", "1"), no_contact}},
        {"a payment the unit refused is no receipt, code or not",
         {line(1, 100, 0.25), payment(1, 100), verification(1, false, code40)},
         {nothing},
         {"Kassakvitto"}},
        {"a payment the unit never answered is no receipt",
         {line(1, 100, 0.25), payment(1, 100)},
         {nothing},
         {"Kassakvitto"}},
        {"a card charge the unit refused and the terminal would not void stands, written without the unit",
         {line(1, 100, 0.25), payment(1, 100, "CARD"),
          event("CONTROL_UNIT_VERIFICATION",
                {{"receipt_number", 1},
                 {"success", false},
                 {"error", "card charge could not be voided after control unit rejection: nekad"}}),
          line(2, 700, 0.25), payment(2, 700), verification(2, true, "K")},
         {el("LopnummerForKassakvitto", "1"), el("PrisPaSaldArtikel", "1.00"), no_contact,
          el("LopnummerForKassakvitto", "2"), el("PrisPaSaldArtikel", "7.00"), "Kontrollkod"}},
        {"an attempt the unit refused leaves its lines, as voided after it, to the next attempt under its number",
         {line(1, 3000, 0.12), line(2, 2000, 0.12), numbered(3, payment(1, 5000)), verification(1, false, ""),
          event("LINE_CORRECTED", {{"corrects_event_id", 2}, {"removed", true}}), line(4, 1500, 0.12),
          payment(1, 4500, "SWISH"), verification(1, true, "K")},
         {el("LopnummerForKassakvitto", "1"), el("IdentitetsbeteckningForRegistreringAvArtiklar", "1"),
          el("IdentitetsbeteckningForRegistreringAvArtiklar", "4"), el("TotaltForsaljningsbeloppISvenskaKronor", "45.00"),
          el("Betalningsmedel", "SWISH"), "Kontrollkod"},
         {el("IdentitetsbeteckningForRegistreringAvArtiklar", "2"), "50.00", "KONTANT", no_contact}},
        {"a payment cut off by a kill leaves its lines to the next payment",
         {line(1, 3000, 0.12), line(2, 2000, 0.12), payment(1, 5000), line(3, 1500, 0.12), payment(2, 6500),
          verification(2, true, "K")},
         {el("LopnummerForKassakvitto", "2"), el("IdentitetsbeteckningForRegistreringAvArtiklar", "1"),
          el("IdentitetsbeteckningForRegistreringAvArtiklar", "2"),
          el("IdentitetsbeteckningForRegistreringAvArtiklar", "3"), el("TotaltForsaljningsbeloppISvenskaKronor", "65.00")},
         {el("LopnummerForKassakvitto", "1"), no_contact}},
        {"the VAT is the receipt's own, halves to even",
         {line(1, 2450, 0.12), payment(1, 2450), verification(1, true, "K")},
         {el("MervardesskattPaSaldArtikel", "2.62"), el("MervardesskattPaForsaljningsbeloppet", "2.62"),
          el("TotaltMervardesskattebeloppPerSkattesats", "2.62")},
         {"2.63"}},
        {"a verified receipt without a code is written as one without contact",
         {payment(1, 0), verification(1, true, "")},
         {el("SaldaArtiklarLISTA", ""), el("MervardesskattPaOlikaSkattesatserLISTA", ""), no_contact},
         {"Kontrollkod"}},
        {"a code of 40 characters is filled with 19 zeros, one of 70 cut to 59",
         {payment(1, 0), verification(1, true, code40), payment(2, 0), verification(2, true, std::string(70, 'L'))},
         {el("Kontrollkod", code40 + std::string(19, '0')), el("Kontrollkod", std::string(59, 'L'))}},
        {"an answer after the receipt closed changes nothing",
         {payment(1, 0), verification(1, true, "A"), verification(1, false, "B")},
         {el("Kontrollkod", "A" + std::string(58, '0'))},
         {no_contact}},
        {"a hand-out without paper before any payment does nothing",
         {distribution("ELECTRONIC"), line(1, 100, 0.25), payment(1, 100), verification(1, true, "K")},
         {el("LopnummerForKassakvitto", "1")},
         {"ElektronisktKassakvitto"}},
        {"a hand-out without paper marks the last receipt",
         {payment(1, 0), verification(1, true, "A"), payment(2, 0), verification(2, true, "B"),
          distribution("elektroniskt"), payment(3, 0), verification(3, true, "C"), distribution("PAPER")},
         {el("LopnummerForKassakvitto", "1"), el("LopnummerForKassakvitto", "2"),
          el("ElektronisktKassakvitto", "JA"), el("LopnummerForKassakvitto", "3"), "Kontrollkod"},
         {}},
        {"discounts on pending lines only, and their total",
         {line(1, 3500, 0.12),
          event("DISCOUNT_APPLIED", {{"corrects_event_id", 1}, {"percent", 10}, {"discount_minor", 350}}),
          event("DISCOUNT_APPLIED", {{"corrects_event_id", 1}, {"percent", 2.5}, {"discount_minor", 50}}),
          event("DISCOUNT_APPLIED", {{"corrects_event_id", 99}, {"percent", 50}, {"discount_minor", 1000}}),
          payment(1, 3100), verification(1, true, "K")},
         {"<utreko:RabatterPaSaldArtikelLISTA><utreko:RabattPaSaldArtikel>" +
              el("BenamningPaRabatt", "Rabatt 10%") + el("RabattensBelopp", "3.50") +
              "</utreko:RabattPaSaldArtikel><utreko:RabattPaSaldArtikel>" + el("BenamningPaRabatt", "Rabatt") +
              el("RabattensBelopp", "0.50") + "</utreko:RabattPaSaldArtikel></utreko:RabatterPaSaldArtikelLISTA>",
          el("MervardesskattPaSaldArtikel", "3.75"), el("TotaltRabattbeloppPaKvitto", "4.00"),
          el("TotaltForsaljningsbeloppISvenskaKronor", "31.00")},
         {"10.00"}},
        {"a quantity beyond 32 bits reads as 1; a service is TJANST",
         {line(1, 100, 0.25, {{"quantity", 4294967297LL}, {"is_service", true}}),
          line(2, 100, 0.25, {{"quantity", -2}}), payment(1, 200), verification(1, true, "K")},
         {el("TypAvArtikel", "TJANST"), el("AntalAvSaldArtikel", "1"), el("TypAvArtikel", "VARA"),
          el("AntalAvSaldArtikel", "-2")}},
        {"lines never paid do not appear",
         {line(1, 100, 0.25), payment(1, 100), verification(1, true, "K"), line(2, 777, 0.25)},
         {el("PrisPaSaldArtikel", "1.00")},
         {"7.77"}},
        {"a receipt takes its place in the journal where the unit's answer closes it",
         {payment(5, 0), event("X_REPORT"), verification(5, true, "SEN")},
         {"<utreko:XDagrapport>", el("LopnummerForKassakvitto", "5"), el("Kontrollkod", "SEN" + std::string(56, '0'))}},
        {"two attempts under one number: one receipt, the one the unit signed",
         {payment(1, 100), payment(1, 200), verification(1, true, "NY")},
         {el("TotaltForsaljningsbeloppISvenskaKronor", "2.00"), el("Kontrollkod", "NY" + std::string(57, '0'))},
         {el("TotaltForsaljningsbeloppISvenskaKronor", "1.00"), no_contact}},
        {"an attempt the next attempt replaced is closed by no answer of its own",
         {payment(1, 100), payment(2, 200), verification(1, true, "ETT"), verification(2, false, "")},
         {nothing},
         {"Kassakvitto"}},
        {"values of another kind read as absent: an amount beyond 64 bits, a whole number written 1.0, "
         "a success of 1, an article number that is a number",
         {line(1, 100, 0.25, {{"amount_minor", 18446744073709551615ULL}, {"quantity", 1.0}, {"sku", 7310}}),
          R"({"event_id":2,"event_type":"PAYMENT","amount_minor":1e2,"receipt_number":4,"method":"CASH"})",
          R"({"event_type":"CONTROL_UNIT_VERIFICATION","receipt_number":4,"success":1})", verification(4, true, "K")},
         {el("Artikelnummer", "1"), el("AntalAvSaldArtikel", "1"), el("PrisPaSaldArtikel", "0.00"),
          el("TotaltForsaljningsbeloppISvenskaKronor", "0.00"), el("Kontrollkod", "K" + std::string(58, '0'))},
         {no_contact}},
        {"escaped texts are read as written, a key written twice by its last value, torn lines passed over",
         {R"({"event_id":1,"event_type":"LINE_ADDED","amount_minor":100,"vat_rate":0.25,)"
          R"("product_group_name":"Br\u00f6d \"&\" sm\u00f6r","amount_minor":300})",
          R"({"event_id":2,"event_type":"LINE_ADDED","event_type":"PAYMENT","receipt_number":6,"amount_minor":300})",
          verification(6, true, "K"), R"({"event_id":3,"event_type":"PAYMENT","receipt_number":7,"amount_min)",
          "[1,2]", "null", verification(7, true, "K")},
         {el("LopnummerForKassakvitto", "6"), el("NamnPaHuvudgrupp", "Bröd &quot;&amp;&quot; smör"),
          el("PrisPaSaldArtikel", "3.00")},
         {el("LopnummerForKassakvitto", "7"), el("IdentitetsbeteckningForRegistreringAvArtiklar", "2")}},
        {"a verification of an unknown receipt number does nothing",
         {payment(1, 100), verification(3, true, "X")},
         {nothing},
         {"Kassakvitto"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        skvfs_journal j;
        j.period(1, c.lines);
        expect_in_order(j.render(), c.in_order, c.absent);
    }
}

TEST(skvfs_xml_export, each_receipt_carries_the_period_file_of_its_payment) {
    skvfs_journal j;
    // The Z report of period 2 is numbered 3: period 3 never had a file.
    j.period(2, {line(1, 100, 0.25), payment(1, 100), verification(1, true, "A"),
                 event("Z_REPORT", {{"z_report_sequence_number", 3}})});
    j.period(4, {payment(2, 0), verification(2, true, "B")});
    expect_in_order(j.render(2, 4), {el("LopnummerForZDagrapportPaKvitto", "2"), el("Kontrollkod", "A" + std::string(58, '0')),
                                     el("LopnummerForZDagrapportPaKvitto", "4")});
}

Json report_event(const tovarn::report::XReportData& data) {
    Json e = {{"event_id", 1}, {"event_type", data.is_z_report ? "Z_REPORT" : "X_REPORT"},
              {"timestamp", "2026-12-16T17:05:01"}};
    const Json dict = tovarn::report::report_data_to_journal_dict(data);
    for (const auto& [key, value] : dict.items()) e[key] = value;
    return e;
}

TEST(skvfs_xml_export, day_reports_are_written_key_by_key) {
    struct Case {
        const char* name;
        Json event;
        std::vector<std::string> in_order;
        std::vector<std::string> absent = {};
    };
    const auto day = testing_support::typical_day(false);
    const std::string total = el("TotalForsaljningssumma", amount_text(day.total_sales_minor));
    Json x = report_event(day);
    Json z = report_event(testing_support::typical_day(true));
    Json hand = x;
    hand["sales_by_payment_method_minor"] = Json::parse(R"({"CARD": 15000, "CASH": 10000})");
    hand["return_total_minor"] = -2500;
    hand["discount_total_minor"] = 12.5;
    hand["total_sales_by_main_group_minor"] = Json::parse(R"({"Mat": 1000, "Dryck": "x"})");
    hand["vat_by_rate"] = Json::array();
    Json bare = {{"event_type", "X_REPORT"}, {"vat_by_rate", Json::array()}, {"sales_by_payment_method_minor", 5},
                 {"total_sales_by_main_group_minor", Json::object()}};
    const std::vector<Case> cases = {
        {"an X report: the register directly after the report time",
         x,
         {el("Kassabeteckning", "Kassa 1"), el("Registreringstidpunkt", "2026-12-16T17:05:01"),
          "<utreko:XDagrapport>" + el("ForetagetsNamn", "Kaffebaren AB") +
              el("OrganisationsnummerEllerPersonnummer", "5566778899") +
              el("DatumOchKlockslagNarRapportFramstalls", "2026-12-16T17:05:00") + el("Kassabeteckning", "Kassa 1") + total,
          el("VaxelkassansBeloppISvenskaKronor", "500.00"), el("AntalSaldaVaror", "9.00"),
          el("AntalSaldaTjanster", "1.00"), el("AntalKassakvitton", "7"), el("AntalKvittokopior", "2"),
          el("TotaltBeloppPaKvittokopior", "125.00"), "</utreko:XDagrapport></utreko:Handelse>"},
         {"LopnummerForZDagrapport", "TotalaForsaljningssummorForOlikaHuvudgrupperLISTA", "ZDagrapport"}},
        {"a Z report: the register's identity in order",
         z,
         {"<utreko:ZDagrapport>",
          el("DatumOchKlockslagNarRapportFramstalls", "2026-12-16T17:05:00") + el("LopnummerForZDagrapport", "12") +
              el("Kassabeteckning", "Kassa 1") + el("TillverkningsnummerForKassaregistret", "CC-0001") +
              el("ModellbeteckningForKassaregistret", "CleanCash Type A") +
              el("ModellEllerProgramForKassaregistret", "tovarn") + el("VersionsnummerForKassaregistret", "1.2.3") + total,
          "<utreko:MervardesskattPerSkattesats>" + el("Mervardesskattesats", "6.00")}},
        {"methods in the event's order, negative and fractional amounts, main groups",
         hand,
         {"<utreko:TotalaForsaljningssummorForOlikaHuvudgrupperLISTA><utreko:TotalForsaljningssummaForHuvudgrupp>" +
              el("NamnPaHuvudgrupp", "Mat") + el("TotalForsaljningssummaForHuvudgrupp", "10.00"),
          el("NamnPaHuvudgrupp", "Dryck") + el("TotalForsaljningssummaForHuvudgrupp", "0.00"),
          "<utreko:MervardesskattPaOlikaSkattesatserLISTA><utreko:MervardesskattPerSkattesats>" +
              el("Mervardesskattesats", "0.00") + el("TotaltMervardesskattebeloppPerSkattesats", "0.00") +
              "</utreko:MervardesskattPerSkattesats></utreko:MervardesskattPaOlikaSkattesatserLISTA>",
          el("Betalningsmedel", "KORT") + el("ForsaljningssummaPerBetalningsmedel", "150.00"),
          el("Betalningsmedel", "KONTANT") + el("ForsaljningssummaPerBetalningsmedel", "100.00"),
          el("ReturernasBelopp", "-25.00"), el("RabatternasBelopp", "0.00")}},
        {"a report without its keys still has every element",
         bare,
         {el("ForetagetsNamn", "") + el("OrganisationsnummerEllerPersonnummer", "") +
              el("DatumOchKlockslagNarRapportFramstalls", "") + el("Kassabeteckning", "") +
              el("TotalForsaljningssumma", "0.00") + "<utreko:MervardesskattPaOlikaSkattesatserLISTA>",
          el("Betalningsmedel", "KONTANT") + el("ForsaljningssummaPerBetalningsmedel", "0.00"),
          el("GrandTotalNetto", "0.00")},
         {"TotalaForsaljningssummorForOlikaHuvudgrupperLISTA"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        skvfs_journal j;
        j.period(1, {c.event.dump()});
        expect_in_order(j.render(), c.in_order, c.absent);
    }
}

// A period file the journal should hold but that is gone or cannot be read
// fails the export, naming the file; nothing is written.
TEST(skvfs_xml_export, a_missing_or_unreadable_period_file_fails_the_export) {
    const auto z_report = [](std::int64_t number) {
        return event("Z_REPORT", {{"z_report_sequence_number", number}});
    };
    struct Case {
        const char* name;
        std::function<void(skvfs_journal&)> journal;
        std::int64_t first;
        std::int64_t last;
        std::optional<std::int64_t> failing_period;  // none: the export is made
        std::string reason = {};
    };
    const std::vector<Case> cases = {
        {"a closed period between two others gone",
         [&](skvfs_journal& j) {
             j.period(1, {z_report(1)});
             j.period(3, {payment(1, 0), verification(1, true, "K")});
         },
         1, 3, 2, "saknas"},
        {"the first period gone", [&](skvfs_journal& j) { j.period(2, {z_report(2)}); }, 1, 2, 1, "saknas"},
        {"the last period gone", [&](skvfs_journal& j) { j.period(1, {z_report(1)}); }, 1, 2, 2, "saknas"},
        {"a folder in place of a period file",
         [&](skvfs_journal& j) {
             j.period(1, {z_report(1)});
             std::filesystem::create_directories(j.journal_dir() / tovarn::journal::period_file_name(2));
         },
         1, 2, 2, "kan inte läsas"},
        {"periods a Z report numbered past its own period skipped",
         [&](skvfs_journal& j) {
             j.period(1, {z_report(4)});
             j.period(5, {payment(1, 0), verification(1, true, "K")});
         },
         1, 5, std::nullopt},
        {"a period after the skipped ones gone",
         [&](skvfs_journal& j) {
             j.period(1, {z_report(4)});
             j.period(6, {payment(1, 0), verification(1, true, "K")});
         },
         1, 6, 5, "saknas"},
        {"a closed period's PAYMENT line deleted (its event ids skip one)",
         [&](skvfs_journal& j) {
             j.period(1, {numbered(1, line(1, 100, 0.25)), numbered(3, verification(1, true, "K")),
                          numbered(4, z_report(1))});
             j.period(2, {payment(2, 0)});
         },
         1, 2, 1, "saknar händelse 2 före rad 2"},
        {"the open period's last line cut by a power cut: NUL bytes without a line feed",
         [&](skvfs_journal& j) {
             j.period(1, {z_report(1)});
             j.period(2, {numbered(1, payment(1, 0)), numbered(2, verification(1, true, "K"))});
             std::ofstream(j.journal_dir() / tovarn::journal::period_file_name(2), std::ios::binary | std::ios::app)
                 << std::string(300, '\0');
         },
         1, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        skvfs_journal j;
        c.journal(j);
        const auto rendered = render_skvfs_xml(j.journal_dir(), c.first, c.last, kContext, kTimes);
        const auto target = j.dir.path() / "export.xml";
        const auto written = export_skvfs_xml_to_file(j.journal_dir(), c.first, c.last, kContext, kTimes, target);
        const auto checked = check_period_files(j.journal_dir(), c.first, c.last);
        if (!c.failing_period) {
            EXPECT_TRUE(rendered) << rendered.error();
            EXPECT_TRUE(written) << written.error();
            EXPECT_TRUE(checked) << checked.error();
            continue;
        }
        const std::string file = (j.journal_dir() / tovarn::journal::period_file_name(*c.failing_period)).string();
        for (const std::string& error : {rendered ? std::string() : rendered.error(),
                                         written ? std::string() : written.error(),
                                         checked ? std::string() : checked.error()}) {
            EXPECT_NE(error.find(file), std::string::npos) << error;
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
        EXPECT_FALSE(std::filesystem::exists(target));
    }
}

TEST(skvfs_xml_export, the_newest_manufacturing_number_in_the_range) {
    skvfs_journal j;
    const auto identity = [](const std::string& id) {
        return event("CONTROL_UNIT_IDENTITY", {{"manufacturing_id", id}});
    };
    j.period(3, {identity("TRE")});
    j.period(5, {identity("FEM"), identity(""), event("CONTROL_UNIT_IDENTITY", {{"manufacturing_id", 7}})});
    j.period(6, {"{\"event_type\":\"CONTROL_UNIT_IDENTITY\",\"manufacturing_id\":\"TORN"});
    EXPECT_EQ(find_latest_manufacturing_id(j.journal_dir(), 1, 9), "FEM");
    EXPECT_EQ(find_latest_manufacturing_id(j.journal_dir(), 1, 4), "TRE");
    EXPECT_EQ(find_latest_manufacturing_id(j.journal_dir(), 4, 4), std::nullopt);
    EXPECT_EQ(find_latest_manufacturing_id(j.journal_dir(), 5, 3), std::nullopt);
}

TEST(skvfs_xml_export, no_file_without_the_control_units_identity) {
    skvfs_journal j;
    j.period(1, {payment(1, 100)});
    const auto target = j.dir.path() / "export.xml";
    struct Case {
        ExportContext context;
        std::string error;
    };
    ExportContext no_serial = kContext;
    no_serial.control_unit_serial_number.clear();
    ExportContext no_id = kContext;
    no_id.control_unit_manufacturing_id.clear();
    for (const Case& c : std::vector<Case>{
             {no_serial,
              "control_unit_serial_number (TillverkningsnummerForKassaregistret) is required for a valid export - "
              "config/control_unit.json's own serialno is empty/unconfigured"},
             {no_id,
              "control_unit_manufacturing_id (TillverkningsnummerForKontrollenheten) is required for a valid export "
              "- no CONTROL_UNIT_IDENTITY event found in the journal range and no override was supplied"}}) {
        const auto rendered = render_skvfs_xml(j.journal_dir(), 1, 1, c.context, kTimes);
        ASSERT_FALSE(rendered);
        EXPECT_EQ(rendered.error(), c.error);
        const auto written = export_skvfs_xml_to_file(j.journal_dir(), 1, 1, c.context, kTimes, target);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), c.error);
        EXPECT_FALSE(std::filesystem::exists(target));
    }
}

TEST(skvfs_xml_export, the_file_is_written_whole_or_not_at_all_and_never_over_another) {
    skvfs_journal j;
    std::vector<std::string> lines;
    // Enough receipts that the file is written in several pieces.
    for (int n = 1; n <= 2000; ++n) {
        lines.push_back(line(n, 100 * n, 0.25));
        lines.push_back(payment(n, 100 * n));
        lines.push_back(verification(n, true, "KOD" + std::to_string(n)));
    }
    j.period(1, lines);
    const auto target = j.dir.write("out/export.xml", "old");
    const auto written_to = export_skvfs_xml_to_file(j.journal_dir(), 1, 1, kContext, kTimes, target);
    ASSERT_TRUE(written_to) << written_to.error();
    EXPECT_EQ(*written_to, target.parent_path() / "export_2.xml");
    EXPECT_EQ(TempDir::read(target), "old") << "the file that held the name is left as it was";
    const std::string written = TempDir::read(*written_to);
    EXPECT_GT(written.size(), 2u * 1024 * 1024) << "written in several pieces";
    EXPECT_EQ(written, j.render(1, 1));
    const auto check = testing_support::check_skvfs_xml(*written_to);
    EXPECT_EQ(check.status, 0) << check.output;

    const auto missing = j.dir.path() / "no such folder" / "export.xml";
    const auto failed = export_skvfs_xml_to_file(j.journal_dir(), 1, 1, kContext, kTimes, missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), missing.string() + ": No such file or directory");

    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()),
                            std::filesystem::directory_iterator()),
              2)
        << "no temporary file is left";
}

TEST(skvfs_xml_export, the_fixture_journal_matches_its_golden) {
    const auto dir = testing_support::skvfs_test_dir();
    const auto company = tovarn::company_info::CompanyInfo::load(dir / "data/config/company_info.json");
    ASSERT_TRUE(company);
    const auto till = tovarn::till_config::TillConfig::new_(company->organization.legalName,
                                                            company->organization.taxID, company->posId);
    ASSERT_TRUE(till);
    const auto id = find_latest_manufacturing_id(dir / "data/journal", 1, 2);
    ASSERT_EQ(id, "MID-0001-ABCDEFGHIJ");
    const auto context = ExportContext::from_config(*till, *company, "CleanCash Type A", "1.0", "CC1234", *id);
    const auto xml = render_skvfs_xml(dir / "data/journal", 1, 2, context, kTimes);
    ASSERT_TRUE(xml) << xml.error();
    const std::string golden = TempDir::read(dir / "golden/fixture_export.xml");
    EXPECT_EQ(testing_support::without_export_times(*xml), golden);
    if (std::getenv("VEXO_UPDATE_GOLDEN") != nullptr)
        std::ofstream(dir / "golden/fixture_export.xml", std::ios::binary) << testing_support::without_export_times(*xml);
}

TEST(skvfs_xml_export, the_checking_script_passes_the_goldens_and_fails_broken_exports) {
    const auto dir = testing_support::skvfs_test_dir();
    for (const auto& entry : std::filesystem::directory_iterator(dir / "golden")) {
        const auto check = testing_support::check_skvfs_xml(entry.path());
        EXPECT_EQ(check.status, 0) << entry.path() << ": " << check.output;
    }
    const std::pair<const char*, const char*> broken[] = {
        {"broken/swapped_elements.xml", "the children of a Kassakvitto are out of order"},
        {"broken/wrong_namespace.xml", "elements outside the komponent namespace"}};
    for (const auto& [file, reason] : broken) {
        const auto check = testing_support::check_skvfs_xml(dir / file);
        EXPECT_EQ(check.status, 1) << file << ": " << check.output;
        EXPECT_NE(check.output.find(reason), std::string::npos) << file << ": " << check.output;
    }
}

}  // namespace
