#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "src/cleancash_client.hpp"

// The receipts of a journal export as an XML parser reads them, for tests
// that compare them with what the control unit signed.
namespace testing_support {

struct ExportedReceipt {
    std::int64_t number = 0;
    std::vector<std::pair<std::string, std::string>> articles;  // name, price as written
    std::string total;
    std::string vat;
    std::vector<std::pair<std::string, std::string>> payments;     // method, amount
    std::vector<std::pair<std::string, std::string>> vat_by_rate;  // rate, VAT
    std::optional<std::string> control_code;                       // none: written without the unit
    std::string z_period;
};

// Öre as the export writes amounts: 12345 is "123.45".
inline std::string export_amount(std::int64_t minor) {
    const std::int64_t whole = minor / 100;
    const std::int64_t cents = (minor < 0 ? -minor : minor) % 100;
    return (minor < 0 && whole == 0 ? "-" : "") + std::to_string(whole) + "." + (cents < 10 ? "0" : "") +
           std::to_string(cents);
}

namespace skvfs_detail {
inline std::string text_of(const pugi::xml_node& node, const char* name) {
    return node.child((std::string("utreko:") + name).c_str()).text().as_string();
}
inline pugi::xml_node child(const pugi::xml_node& node, const char* name) {
    return node.child((std::string("utreko:") + name).c_str());
}
}  // namespace skvfs_detail

// The VAT per rate the control unit was sent for a sale, written as the
// export writes rate and amount.
inline std::vector<std::pair<std::string, std::string>> signed_vat_by_rate(
    const tovarn::cleancash_client::SaleRequest& sale) {
    std::vector<std::pair<std::string, std::string>> rates;
    for (const auto& at_rate : sale.vat)
        rates.emplace_back(export_amount(std::llround(at_rate.rate * 10000)),
                           export_amount(at_rate.vat_minor));
    return rates;
}

// The receipts of the export document, in order; none when it does not parse.
inline std::optional<std::vector<ExportedReceipt>> exported_receipts(std::string_view xml) {
    using skvfs_detail::child;
    using skvfs_detail::text_of;
    pugi::xml_document document;
    if (!document.load_buffer(xml.data(), xml.size())) return std::nullopt;
    std::vector<ExportedReceipt> receipts;
    const auto list = child(document.document_element(), "RegistreringLISTA");
    for (const pugi::xml_node& event : list.children("utreko:Handelse")) {
        const auto receipt = child(event, "Kassakvitto");
        if (!receipt) continue;
        ExportedReceipt r;
        r.number = std::stoll(text_of(receipt, "LopnummerForKassakvitto"));
        for (const auto& article : child(receipt, "SaldaArtiklarLISTA").children("utreko:SaldArtikel"))
            r.articles.emplace_back(text_of(article, "Artikelnamn"), text_of(article, "PrisPaSaldArtikel"));
        r.total = text_of(receipt, "TotaltForsaljningsbeloppISvenskaKronor");
        r.vat = text_of(receipt, "MervardesskattPaForsaljningsbeloppet");
        for (const auto& paid : child(receipt, "TotalaForsaljningssummorPerBetalningsmedelLISTA")
                                    .children("utreko:TotalForsaljningssummaPerBetalningsmedel"))
            r.payments.emplace_back(text_of(paid, "Betalningsmedel"),
                                    text_of(paid, "ForsaljningssummaPerBetalningsmedel"));
        for (const auto& rate : child(receipt, "MervardesskattPaOlikaSkattesatserLISTA")
                                    .children("utreko:MervardesskattPerSkattesats"))
            r.vat_by_rate.emplace_back(text_of(rate, "Mervardesskattesats"),
                                       text_of(rate, "TotaltMervardesskattebeloppPerSkattesats"));
        if (const auto code = child(receipt, "Kontrollkod")) r.control_code = code.text().as_string();
        r.z_period = text_of(receipt, "LopnummerForZDagrapportPaKvitto");
        receipts.push_back(std::move(r));
    }
    return receipts;
}

}  // namespace testing_support
