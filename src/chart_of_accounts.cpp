#include "src/chart_of_accounts.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/src/config_file.hpp"
#include "base/src/file_io.hpp"
#include "base/src/json_strict.hpp"

namespace tovarn::chart_of_accounts {
namespace {

using base::json::Value;

RateAccounts same_sale_and_return(std::string net, std::string vat) {
    return {net, net, vat, vat};
}

// The file is edited by hand as well: a key of the wrong JSON type counts as
// missing, never as an error.
const Value* member(const Value& object, std::string_view key) {
    return object.is_object() ? object.find(key) : nullptr;
}

std::string text_or(const Value* value, std::string fallback) {
    return value && value->kind == Value::Kind::String ? value->text : fallback;
}

RateAccounts read_rate_accounts(const Value& value) {
    return {text_or(member(value, "net_debit"), ""), text_or(member(value, "net_credit"), ""),
            text_or(member(value, "vat_debit"), ""), text_or(member(value, "vat_credit"), "")};
}

// Every member of the object, the last one of a key given twice winning as
// in any plain JSON reader.
RateAccountMap read_rate_account_map(const Value* object) {
    RateAccountMap map;
    if (!object || !object->is_object()) return map;
    for (const auto& m : object->members) map.insert_or_assign(m.key, read_rate_accounts(m.value));
    return map;
}

ChartOfAccounts read_chart(const Value& root) {
    ChartOfAccounts chart;
    if (const auto* v = member(root, "enabled"); v && v->kind == Value::Kind::Boolean)
        chart.enabled = v->boolean;
    chart.series = text_or(member(root, "series"), "Z");
    if (const auto* v = member(root, "accounts"); v && v->kind == Value::Kind::Array) {
        for (const auto& item : v->items) {
            const auto* number = member(item, "number");
            if (!number || number->kind != Value::Kind::String) continue;
            chart.accounts.push_back({number->text, text_or(member(item, "name"), "")});
        }
    }
    if (const auto* v = member(root, "payment_methods"); v && v->is_object()) {
        for (const auto& m : v->members) {
            if (m.value.kind == Value::Kind::String)
                chart.payment_methods.insert_or_assign(m.key, m.value.text);
        }
    }
    chart.discounts = text_or(member(root, "discounts"), "");
    chart.rounding = text_or(member(root, "rounding"), "");
    chart.imbalance = text_or(member(root, "imbalance"), "");
    chart.default_group_accounts = read_rate_account_map(member(root, "default_group_accounts"));
    if (const auto* v = member(root, "group_accounts"); v && v->is_object()) {
        for (const auto& m : v->members)
            chart.group_accounts.insert_or_assign(m.key, read_rate_account_map(&m.value));
    }
    return chart;
}

// Every mapping that names an account the chart does not list, as
// "label -> account", in the order the chart's sections come.
std::vector<std::string> missing_references(const ChartOfAccounts& chart) {
    std::vector<std::string> missing;
    const auto check = [&](const std::string& label, const std::string& account) {
        if (account.empty()) return;
        const bool listed = std::any_of(chart.accounts.begin(), chart.accounts.end(),
                                        [&](const Account& a) { return a.number == account; });
        if (!listed) missing.push_back(fmt::format("{} -> {}", label, account));
    };
    const auto check_rates = [&](const std::string& prefix, const RateAccountMap& rates) {
        for (const auto& [key, accounts] : rates) {
            check(fmt::format("{} {} % net_debit", prefix, key), accounts.net_debit);
            check(fmt::format("{} {} % net_credit", prefix, key), accounts.net_credit);
            check(fmt::format("{} {} % vat_debit", prefix, key), accounts.vat_debit);
            check(fmt::format("{} {} % vat_credit", prefix, key), accounts.vat_credit);
        }
    };
    for (const auto& [method, account] : chart.payment_methods) check("betalmedel " + method, account);
    check("rabatter", chart.discounts);
    check("öresutjämning", chart.rounding);
    check("obalans", chart.imbalance);
    check_rates("standard", chart.default_group_accounts);
    for (const auto& [group, rates] : chart.group_accounts) check_rates("grupp " + group, rates);
    return missing;
}

nlohmann::ordered_json rate_account_map_json(const RateAccountMap& rates) {
    auto json = nlohmann::ordered_json::object();
    for (const auto& [key, a] : rates) {
        json[key] = {{"net_debit", a.net_debit},
                     {"net_credit", a.net_credit},
                     {"vat_debit", a.vat_debit},
                     {"vat_credit", a.vat_credit}};
    }
    return json;
}

}  // namespace

std::string rate_key(double vat_rate) {
    return fmt::format("{:.1f}", vat_rate * 100);
}

ChartOfAccounts ChartOfAccounts::bas_default() {
    ChartOfAccounts chart;
    chart.accounts = {{"1510", "Kundfordringar"},
                      {"1580", "Fordringar kortinlösare"},
                      {"1910", "Kassa"},
                      {"1920", "Bankgiro"},
                      {"2421", "Ej inlösta tillgodokvitton"},
                      {"2611", "Utgående moms 25 %"},
                      {"2621", "Utgående moms 12 %"},
                      {"2631", "Utgående moms 6 %"},
                      {"2999", "Avräkning, obalans"},
                      {"3001", "Försäljning 25 %"},
                      {"3002", "Försäljning 12 %"},
                      {"3003", "Försäljning 6 %"},
                      {"3004", "Försäljning momsfri"},
                      {"3740", "Öres- och kronutjämning"},
                      {"4600", "Lämnade rabatter"}};
    chart.payment_methods = {
        {"CASH", "1910"}, {"CARD", "1580"}, {"SWISH", "1920"}, {"INVOICE", "1510"}, {"CREDIT", "2421"}};
    chart.discounts = "4600";
    chart.rounding = "3740";
    chart.imbalance = "2999";
    // No VAT is ever posted at 0 %, but the voucher wants a VAT account
    // wherever a rate has sales, so 0 % names its sales account there.
    chart.default_group_accounts = {{"25.0", same_sale_and_return("3001", "2611")},
                                    {"12.0", same_sale_and_return("3002", "2621")},
                                    {"6.0", same_sale_and_return("3003", "2631")},
                                    {"0.0", same_sale_and_return("3004", "3004")}};
    return chart;
}

base::Result<ChartOfAccounts, ChartOfAccountsError> ChartOfAccounts::load_or_create(
    const std::filesystem::path& path) {
    auto text = base::read_text_file(path);
    if (text) return parse(*text, path.string());
    if (!text.error().not_found) {
        return base::fail(ChartOfAccountsError{base::config_error(path, text.error().message)});
    }
    auto chart = bas_default();
    auto saved = chart.save(path);
    if (!saved) return base::fail(std::move(saved).error());
    return chart;
}

base::Result<ChartOfAccounts, ChartOfAccountsError> ChartOfAccounts::parse(std::string_view json_text,
                                                                           std::string_view context) {
    auto root = base::json::parse(json_text);
    if (!root) return base::fail(ChartOfAccountsError{fmt::format("{}: {}", context, root.error())});
    auto chart = read_chart(*root);
    const auto missing = missing_references(chart);
    if (!missing.empty()) {
        return base::fail(ChartOfAccountsError{
            fmt::format("{}: mappningen pekar på konton som inte finns i kontoplanen: {}", context,
                        fmt::join(missing, ", "))});
    }
    return chart;
}

base::Result<ChartOfAccounts, ChartOfAccountsError> ChartOfAccounts::from_json_str(
    std::string_view json_text) {
    return parse(json_text, "kontoplanen");
}

base::Result<void, ChartOfAccountsError> ChartOfAccounts::save(const std::filesystem::path& path) const {
    auto written = base::write_json_file(path, to_json());
    if (!written) return base::fail(ChartOfAccountsError{std::move(written).error().message});
    return {};
}

nlohmann::ordered_json ChartOfAccounts::to_json() const {
    auto account_list = nlohmann::ordered_json::array();
    for (const auto& a : accounts) account_list.push_back({{"number", a.number}, {"name", a.name}});
    auto methods = nlohmann::ordered_json::object();
    for (const auto& [method, account] : payment_methods) methods[method] = account;
    auto groups = nlohmann::ordered_json::object();
    for (const auto& [group, rates] : group_accounts) groups[group] = rate_account_map_json(rates);

    nlohmann::ordered_json json;
    json["enabled"] = enabled;
    json["series"] = series;
    json["accounts"] = std::move(account_list);
    json["payment_methods"] = std::move(methods);
    json["discounts"] = discounts;
    json["rounding"] = rounding;
    json["imbalance"] = imbalance;
    json["default_group_accounts"] = rate_account_map_json(default_group_accounts);
    json["group_accounts"] = std::move(groups);
    return json;
}

std::optional<RateAccounts> ChartOfAccounts::accounts_for(std::int32_t group_number, double vat_rate) const {
    const auto key = rate_key(vat_rate);
    if (const auto group = group_accounts.find(std::to_string(group_number)); group != group_accounts.end()) {
        if (const auto rate = group->second.find(key); rate != group->second.end()) return rate->second;
    }
    if (const auto rate = default_group_accounts.find(key); rate != default_group_accounts.end())
        return rate->second;
    return std::nullopt;
}

}  // namespace tovarn::chart_of_accounts
