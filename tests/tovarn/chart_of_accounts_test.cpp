#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/src/json_strict.hpp"
#include "src/chart_of_accounts.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::run_command;
using testing_support::shell_quoted;
using testing_support::TempDir;
using tovarn::chart_of_accounts::Account;
using tovarn::chart_of_accounts::ChartOfAccounts;
using tovarn::chart_of_accounts::RateAccounts;

std::vector<std::string> entries_of(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    return names;
}

TEST(chart_of_accounts, a_missing_file_is_written_with_the_bas_chart) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "config");
    const auto path = dir.path() / "config" / "chart_of_accounts.json";
    const auto loaded = ChartOfAccounts::load_or_create(path);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(*loaded, ChartOfAccounts::bas_default());
    EXPECT_EQ(entries_of(dir.path() / "config"), std::vector<std::string>{"chart_of_accounts.json"});

    const auto text = TempDir::read(path);
    const std::string head =
        "{\n  \"enabled\": false,\n  \"series\": \"Z\",\n  \"accounts\": [\n    {\n      \"number\": "
        "\"1510\",\n";
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    EXPECT_EQ(run_command("tail -c1 " + shell_quoted(path.string())).output, "}");
    const auto json = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "series", "accounts", "payment_methods", "discounts",
                                              "rounding", "imbalance", "default_group_accounts",
                                              "group_accounts"}));
    std::vector<std::string> numbers;
    for (const auto& account : json["accounts"]) numbers.push_back(account["number"]);
    EXPECT_EQ(numbers,
              (std::vector<std::string>{"1510", "1580", "1910", "1920", "2421", "2611", "2621", "2631",
                                        "2999", "3001", "3002", "3003", "3004", "3740", "4600"}));
    EXPECT_EQ(json["accounts"][1]["name"], "Fordringar kortinlösare");
    EXPECT_EQ(json["default_group_accounts"].size(), 4u);
    EXPECT_EQ(
        json["default_group_accounts"]["0.0"],
        (nlohmann::ordered_json{
            {"net_debit", "3004"}, {"net_credit", "3004"}, {"vat_debit", "3004"}, {"vat_credit", "3004"}}));
    EXPECT_EQ(json["payment_methods"]["CARD"], "1580");

    const auto again = ChartOfAccounts::load_or_create(path);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, ChartOfAccounts::bas_default());
    EXPECT_EQ(TempDir::read(path), text);  // an existing file is only read
}

TEST(chart_of_accounts, reading_is_lenient) {
    ChartOfAccounts odd_types;
    odd_types.series = "";
    odd_types.accounts = {{"1910", ""}, {"3001", "Försäljning"}};
    odd_types.payment_methods = {{"CASH", "1910"}};
    odd_types.default_group_accounts = {{"25.0", {"3001", "", "", ""}}, {"12.0", {}}};
    odd_types.group_accounts = {{"7", {{"6.0", {"", "3001", "", ""}}}}, {"8", {}}};

    const struct {
        const char* name;
        const char* json;
        ChartOfAccounts expected;
    } cases[] = {
        {"empty object", "{}", ChartOfAccounts{}},
        {"array", "[]", ChartOfAccounts{}},
        {"a string", R"("kontoplan")", ChartOfAccounts{}},
        {"keys of other types", R"({"enabled": "yes", "series": 5, "accounts": {}, "payment_methods": [],
            "discounts": 4600, "rounding": null, "imbalance": false, "default_group_accounts": 1,
            "group_accounts": "x", "unknown": 1})",
         ChartOfAccounts{}},
        {"odd members",
         R"({"series": "", "accounts": [{"number": 1920, "name": "Bankgiro"}, "1930", {"name": "x"},
             {"number": "1910", "name": 3}, {"number": "3001", "name": "Försäljning"}],
             "payment_methods": {"CASH": "1910", "CARD": 1580},
             "default_group_accounts": {"25.0": {"net_debit": "3001", "vat_debit": 2611}, "12.0": "3002"},
             "group_accounts": {"7": {"6.0": {"net_credit": "3001"}}, "8": []}})",
         odd_types},
    };
    for (const auto& c : cases) {
        const auto chart = ChartOfAccounts::parse(c.json, "ctx");
        ASSERT_TRUE(chart) << c.name << ": " << chart.error().message;
        EXPECT_EQ(*chart, c.expected) << c.name;
    }
    EXPECT_TRUE(ChartOfAccounts::parse("{}", "ctx")->imbalance.empty());
    EXPECT_EQ(ChartOfAccounts::parse("{}", "ctx")->series, "Z");
}

TEST(chart_of_accounts, every_mapping_must_name_a_listed_account) {
    const std::string prefix = "ctx: mappningen pekar på konton som inte finns i kontoplanen: ";
    const struct {
        const char* json;
        std::string missing;  // the entries after the prefix; empty when the chart passes
    } cases[] = {
        {R"({"payment_methods": {"CASH": "1910"}})", "betalmedel CASH -> 1910"},
        {R"({"accounts": [{"number": 1910, "name": "Kassa"}], "payment_methods": {"CASH": "1910"}})",
         "betalmedel CASH -> 1910"},
        {R"({"discounts": ""})", ""},
        {R"({"accounts": [{"number": "1910"}], "payment_methods": {"CASH": "1910", "CARD": ""}})", ""},
        {R"({"accounts": [{"number": "1910"}],
             "payment_methods": {"SWISH": "1920", "CASH": "1910", "CARD": "1580"},
             "discounts": "4600", "rounding": "3740", "imbalance": "2999",
             "default_group_accounts": {"25.0": {"net_debit": "3001", "net_credit": "1910",
                                                 "vat_debit": "2611", "vat_credit": "2611"}},
             "group_accounts": {"7": {"12.0": {"vat_credit": "26210"}}}})",
         "betalmedel CARD -> 1580, betalmedel SWISH -> 1920, rabatter -> 4600, öresutjämning -> 3740, "
         "obalans -> 2999, standard 25.0 % net_debit -> 3001, standard 25.0 % vat_debit -> 2611, "
         "standard 25.0 % vat_credit -> 2611, grupp 7 12.0 % vat_credit -> 26210"},
        // Only references are checked: duplicate and odd account numbers pass.
        {R"({"accounts": [{"number": "1910"}, {"number": "1910"}, {"number": "x y"}],
             "imbalance": "x y"})",
         ""},
    };
    for (const auto& c : cases) {
        const auto chart = ChartOfAccounts::parse(c.json, "ctx");
        if (c.missing.empty()) {
            EXPECT_TRUE(chart) << c.json << ": " << chart.error().message;
        } else {
            ASSERT_FALSE(chart) << c.json;
            EXPECT_EQ(chart.error().message, prefix + c.missing);
        }
    }
}

TEST(chart_of_accounts, a_syntax_error_names_the_context_and_the_reader) {
    const auto reader = base::json::parse(R"({"enabled": tru})");
    ASSERT_FALSE(reader);
    const auto chart = ChartOfAccounts::parse(R"({"enabled": tru})", "/data/config/chart_of_accounts.json");
    ASSERT_FALSE(chart);
    EXPECT_EQ(chart.error().message, "/data/config/chart_of_accounts.json: " + reader.error());
    const auto setup = ChartOfAccounts::from_json_str("{");
    ASSERT_FALSE(setup);
    EXPECT_EQ(setup.error().message.rfind("kontoplanen: ", 0), 0u) << setup.error().message;
}

TEST(chart_of_accounts, load_failures_leave_no_chart_behind) {
    TempDir dir;
    // A folder in the chart's place is a read failure, not a missing file.
    const auto folder = dir.path() / "chart_of_accounts.json";
    std::filesystem::create_directories(folder);
    const auto in_place = ChartOfAccounts::load_or_create(folder);
    ASSERT_FALSE(in_place);
    EXPECT_EQ(in_place.error().message.rfind(folder.string() + ": ", 0), 0u) << in_place.error().message;
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    // Without its folder the temporary file cannot be made.
    const auto orphan = dir.path() / "missing" / "chart_of_accounts.json";
    const auto no_folder = ChartOfAccounts::load_or_create(orphan);
    ASSERT_FALSE(no_folder);
    const auto& message = no_folder.error().message;
    EXPECT_EQ(message.rfind((dir.path() / "missing" / "chart_of_accounts.").string(), 0), 0u) << message;
    EXPECT_NE(message.find(".json.tmp: "), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(orphan.parent_path()));

    // A broken chart is reported, never replaced by the default.
    const auto broken = dir.write("config/chart_of_accounts.json", R"({"discounts": "4600"})");
    const auto refused = ChartOfAccounts::load_or_create(broken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().message,
        broken.string() + ": mappningen pekar på konton som inte finns i kontoplanen: rabatter -> 4600");
    EXPECT_EQ(TempDir::read(broken), R"({"discounts": "4600"})");

    const auto latin1 = dir.write("latin1/chart_of_accounts.json", "{\"series\": \"\xe5\"}");
    const auto not_utf8 = ChartOfAccounts::load_or_create(latin1);
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().message.rfind(latin1.string() + ": ", 0), 0u) << not_utf8.error().message;
}

TEST(chart_of_accounts, save_writes_what_from_json_str_reads_back) {
    TempDir dir;
    auto chart = ChartOfAccounts::bas_default();
    chart.enabled = true;
    chart.series = "A";
    chart.group_accounts["7"]["25.0"] = {"3001", "3001", "2611", "2611"};
    chart.group_accounts["1200"]["12.0"] = {"3002", "", "2621", ""};
    const auto path = dir.path() / "chart_of_accounts.json";
    ASSERT_TRUE(chart.save(path));
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"chart_of_accounts.json"});
    const auto text = TempDir::read(path);
    EXPECT_EQ(text.back(), '}');
    const auto read = ChartOfAccounts::from_json_str(text);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, chart);
    // Members come out sorted, so a second save gives the same bytes.
    ASSERT_TRUE(read->save(path));
    EXPECT_EQ(TempDir::read(path), text);

    const auto folder = dir.path() / "taken.json";
    std::filesystem::create_directories(folder / "inside");
    const auto refused = chart.save(folder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message.rfind(folder.string() + ": ", 0), 0u) << refused.error().message;
}

TEST(chart_of_accounts, accounts_for_a_group_and_rate) {
    auto chart = ChartOfAccounts::bas_default();
    const RateAccounts own{"3011", "3011", "2611", "2611"};
    chart.group_accounts["7"]["25.0"] = own;
    chart.default_group_accounts["12.5"] = {"3005", "3005", "2641", "2641"};
    const struct {
        std::int32_t group;
        double rate;
        std::optional<RateAccounts> expected;
    } cases[] = {
        {7, 0.25, own},
        {7, 0.12, RateAccounts{"3002", "3002", "2621", "2621"}},  // the group lacks the rate: the default's
        {8, 0.25, RateAccounts{"3001", "3001", "2611", "2611"}},
        {3, 0.125, RateAccounts{"3005", "3005", "2641", "2641"}},
        {3, 0.0, RateAccounts{"3004", "3004", "3004", "3004"}},
        {3, 0.07, std::nullopt},
        {-7, 0.25, RateAccounts{"3001", "3001", "2611", "2611"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chart.accounts_for(c.group, c.rate), c.expected) << c.group << " " << c.rate;
    chart.group_accounts["-7"]["25.0"] = own;
    EXPECT_EQ(chart.accounts_for(-7, 0.25), own);
}

TEST(chart_of_accounts, rate_keys) {
    const std::pair<double, const char*> cases[] = {{0.25, "25.0"}, {0.12, "12.0"},  {0.06, "6.0"},
                                                    {0.0, "0.0"},   {0.125, "12.5"}, {0.07, "7.0"}};
    for (const auto& [rate, key] : cases) EXPECT_EQ(tovarn::chart_of_accounts::rate_key(rate), key) << rate;
}

}  // namespace
