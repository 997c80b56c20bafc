#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/config_file.hpp"
#include "src/chart_of_accounts.hpp"
#include "tests/sandrel/setup_server.hpp"

namespace {

using testing_support::SetupServer;
using testing_support::TempDir;
using tovarn::chart_of_accounts::ChartOfAccounts;
using Json = nlohmann::ordered_json;

class accounts_editor : public ::testing::Test {
  protected:
    accounts_editor() { std::filesystem::create_directories(chart_file().parent_path()); }

    const std::filesystem::path& chart_file() const { return server.paths().chart_of_accounts_path; }

    SetupServer server;
};

TEST_F(accounts_editor, reading_without_a_chart_writes_the_default_one) {
    const std::string expected = base::compact_json(ChartOfAccounts::bas_default().to_json());
    EXPECT_EQ(server.ask("GET", "/accounts"), "200 " + expected);
    EXPECT_EQ(TempDir::read(chart_file()), base::pretty_json(ChartOfAccounts::bas_default().to_json()));
    EXPECT_EQ(TempDir::names(chart_file().parent_path()), std::set<std::string>{"chart_of_accounts.json"});
    EXPECT_EQ(server.ask("GET", "/accounts"), "200 " + expected);
}

TEST_F(accounts_editor, a_saved_chart_is_answered_and_stored_as_the_till_reads_it) {
    Json chart = ChartOfAccounts::bas_default().to_json();
    chart["enabled"] = true;
    chart["series"] = "B";
    chart["accounts"].push_back({{"number", "1930"}, {"name", "Företagskonto"}});
    chart["payment_methods"]["SWISH"] = "1930";
    chart.erase("rounding");  // filled in by the reader, so the answer shows it
    const auto answer = server.ask("POST", "/accounts", chart.dump());
    ASSERT_EQ(answer.substr(0, 4), "200 ") << answer;

    const auto parsed = ChartOfAccounts::from_json_str(chart.dump());
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(answer.substr(4), base::compact_json(parsed->to_json()));
    EXPECT_NE(answer.find(R"("rounding":"")"), std::string::npos) << answer;
    EXPECT_EQ(TempDir::read(chart_file()), base::pretty_json(parsed->to_json()));
    const auto reloaded = ChartOfAccounts::load_or_create(chart_file());
    ASSERT_TRUE(reloaded) << reloaded.error().message;
    EXPECT_EQ(*reloaded, *parsed);
    EXPECT_EQ(TempDir::names(chart_file().parent_path()), std::set<std::string>{"chart_of_accounts.json"});
}

TEST_F(accounts_editor, refusals_leave_the_chart_as_it_was) {
    Json lacking = ChartOfAccounts::bas_default().to_json();
    auto& accounts = lacking["accounts"];
    for (auto it = accounts.begin(); it != accounts.end(); ++it) {
        if ((*it)["number"] == "1910") {
            accounts.erase(it);
            break;
        }
    }
    const std::string stored = "{\"series\": \"A\", \"accounts\": []}";
    server.dir().write("config/chart_of_accounts.json", stored);
    struct Exchange {
        const char* method;
        const char* target;
        std::string body;
        std::string answer;
    };
    const Exchange exchanges[] = {
        {"POST", "/accounts", lacking.dump(),
         R"(400 {"error":"kontoplanen: mappningen pekar på konton som inte finns i kontoplanen: betalmedel CASH -> 1910"})"},
        {"POST", "/accounts", "{\"accounts\":", R"(400 {"error":"invalid JSON body"})"},
        // Anything but an object would read as an empty chart and switch bookkeeping off.
        {"POST", "/accounts", "null", R"(400 {"error":"kontoplanen måste vara ett JSON-objekt"})"},
        {"POST", "/accounts", "[]", R"(400 {"error":"kontoplanen måste vara ett JSON-objekt"})"},
        {"POST", "/accounts", "7", R"(400 {"error":"kontoplanen måste vara ett JSON-objekt"})"},
        {"POST", "/accounts", R"("konton")", R"(400 {"error":"kontoplanen måste vara ett JSON-objekt"})"},
        {"POST", "/accounts", R"({"accounts":[{"number":"1910"}],"payment_methods":{"CASH":"1911"}})",
         R"(400 {"error":"kontoplanen: mappningen pekar på konton som inte finns i kontoplanen: betalmedel CASH -> 1911"})"},
        // Not this router's: the dispatcher answers.
        {"GET", "/accounts?x=1", "", "404 Not Found"},
        {"GET", "/accounts/", "", "404 Not Found"},
        {"POST", "/accounts/preview", "", "405 Method Not Allowed"},
        {"PUT", "/accounts", stored, "405 Method Not Allowed"},
    };
    for (const auto& e : exchanges) {
        EXPECT_EQ(server.ask(e.method, e.target, e.body), e.answer) << e.method << " " << e.target;
        EXPECT_EQ(TempDir::read(chart_file()), stored) << e.method << " " << e.target;
    }
    EXPECT_EQ(TempDir::names(chart_file().parent_path()), std::set<std::string>{"chart_of_accounts.json"});
}

TEST_F(accounts_editor, a_chart_file_that_cannot_be_read_or_written_is_a_server_error) {
    server.dir().write("config/chart_of_accounts.json", "{\"series\":");
    for (const char* target : {"/accounts", "/accounts/preview"}) {
        const auto answer = server.ask("GET", target);
        EXPECT_EQ(answer.substr(0, 4), "500 ") << target;
        EXPECT_NE(answer.find(chart_file().string() + ": "), std::string::npos) << answer;
    }
    // A folder in place of the file: the save cannot take its place.
    std::filesystem::remove(chart_file());
    server.dir().write("config/chart_of_accounts.json/keep", "x");
    const auto answer = server.ask("POST", "/accounts", ChartOfAccounts::bas_default().to_json().dump());
    EXPECT_EQ(answer.substr(0, 4), "500 ") << answer;
    EXPECT_NE(answer.find(chart_file().string() + ": "), std::string::npos) << answer;
    EXPECT_EQ(TempDir::names(chart_file().parent_path()), std::set<std::string>{"chart_of_accounts.json"});
}

}  // namespace
