#include "tests/random_days/export_invariant.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/journal.hpp"
#include "src/skvfs_xml_export.hpp"
#include "tests/support/skvfs_receipts.hpp"
#include "tests/support/temp_dir.hpp"

namespace random_days {
namespace {

using namespace tovarn;
using Json = nlohmann::json;

// What the journal's CONTROL_UNIT_VERIFICATION lines say, read line by line
// without the till's code: the numbers signed, and those of card charges
// kept without the unit.
struct Answers {
    std::set<std::int64_t> signed_numbers;
    std::set<std::int64_t> kept_numbers;
};

Answers read_answers(const std::filesystem::path& journal_dir, std::int64_t last) {
    Answers answers;
    for (std::int64_t period = 1; period <= last; ++period) {
        const auto file = journal_dir / journal::period_file_name(period);
        if (!std::filesystem::exists(file)) continue;
        const std::string text = testing_support::TempDir::read(file);
        std::size_t at = 0;
        while (at < text.size()) {
            const auto end = std::min(text.find('\n', at), text.size());
            const Json e = Json::parse(text.substr(at, end - at), nullptr, false);
            at = end + 1;
            if (!e.is_object() || e.value("event_type", "") != "CONTROL_UNIT_VERIFICATION") continue;
            if (!e.contains("receipt_number") || !e["receipt_number"].is_number_integer()) continue;
            const auto number = e["receipt_number"].get<std::int64_t>();
            if (e.value("success", false) == true)
                answers.signed_numbers.insert(number);
            else if (e.value("error", "").starts_with(journal::kUnvoidedCharge))
                answers.kept_numbers.insert(number);
        }
    }
    return answers;
}

// The cents of an amount the export wrote ("12.50").
std::int64_t minor_of(const std::string& amount) {
    const auto point = amount.find('.');
    const bool negative = amount.starts_with('-');
    const std::int64_t whole = std::stoll(amount.substr(negative ? 1 : 0, point - (negative ? 1 : 0)));
    const std::int64_t cents = std::stoll(amount.substr(point + 1));
    return (negative ? -1 : 1) * (whole * 100 + cents);
}

}  // namespace

std::optional<std::string> check_export(
    const till::Till& till, const std::map<std::int64_t, cleancash_client::SaleRequest>& signed_sales) {
    const auto& dir = till.journal.journal_dir();
    // A period a Z report opened has no file until its first line.
    std::int64_t last = till.journal.period_number();
    if (!std::filesystem::exists(dir / journal::period_file_name(last))) --last;
    const skvfs_xml_export::ExportContext context{"Butik",     "556677-8899", "Gatan 1", "Kassa",
                                                  "CleanCash", "1.0",         "CC1",     "MID"};
    const auto xml = skvfs_xml_export::render_skvfs_xml(dir, 1, last, context, {"", "", ""});
    if (!xml) return "export: " + xml.error();
    const auto receipts = testing_support::exported_receipts(*xml);
    if (!receipts) return std::string("export: the document does not parse");

    const Answers answers = read_answers(dir, last);
    std::set<std::int64_t> exported;
    for (const auto& r : *receipts) {
        if (!exported.insert(r.number).second)
            return fmt::format("export: receipt {} written twice", r.number);
        std::int64_t articles = 0;
        for (const auto& [name, price] : r.articles) articles += minor_of(price);
        if (articles != minor_of(r.total))
            return fmt::format("export: receipt {} total {} but its articles come to {}", r.number, r.total,
                               testing_support::export_amount(articles));
        if (!r.control_code) {
            if (!answers.kept_numbers.contains(r.number))
                return fmt::format(
                    "export: receipt {} written without the unit's code, but no card charge of it "
                    "was kept without the unit",
                    r.number);
            continue;
        }
        const auto sale = signed_sales.find(r.number);
        if (sale == signed_sales.end())
            return fmt::format("export: receipt {} written as signed, but the unit never signed it",
                               r.number);
        if (minor_of(r.total) != sale->second.total_minor)
            return fmt::format("export: receipt {} total {} but the unit signed {}", r.number, r.total,
                               testing_support::export_amount(sale->second.total_minor));
        if (r.vat_by_rate != testing_support::signed_vat_by_rate(sale->second))
            return fmt::format("export: receipt {} VAT per rate differs from what the unit signed", r.number);
    }
    for (const std::int64_t number : answers.signed_numbers) {
        if (!exported.contains(number))
            return fmt::format("export: receipt {} the journal shows signed is missing", number);
    }
    return std::nullopt;
}

}  // namespace random_days
