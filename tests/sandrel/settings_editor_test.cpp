#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/bin/sandrel/installningar.hpp"
#include "src/card_payment_config.hpp"
#include "src/function_concepts.hpp"
#include "src/vat_rates.hpp"
#include "tests/sandrel/setup_server.hpp"

namespace {

using testing_support::SetupServer;
using testing_support::TempDir;
using tovarn::vat_rates::VatRates;

std::string rates_body(const std::string& elements) { return R"({"rates":[)" + elements + "]}"; }

class settings_editor : public ::testing::Test {
  protected:
    settings_editor() { std::filesystem::create_directories(config()); }

    std::filesystem::path config() const { return server.paths().vat_rates_path.parent_path(); }

    SetupServer server;
};

struct Exchange {
    const char* method;
    std::string target;
    std::string body;
    std::string answer;  // "{status} {body}"
};

TEST_F(settings_editor, refusals_and_answers_without_settings_files) {
    const std::string ok3 = R"({"index":2,"percent":12},{"index":3,"percent":6},{"index":4,"percent":0})";
    const Exchange exchanges[] = {
        {"GET", "/vat_rates", "",
         R"(200 {"rates":[{"index":1,"percent":25.0},{"index":2,"percent":12.0},{"index":3,"percent":6.0},)"
         R"({"index":4,"percent":0.0}]})"},
        {"POST", "/vat_rates", "{not json", R"(400 {"error":"invalid JSON body"})"},
        {"POST", "/vat_rates", "", R"(400 {"error":"invalid JSON body"})"},
        {"POST", "/vat_rates", "{}", R"(400 {"error":"missing or non-array rates"})"},
        {"POST", "/vat_rates", R"({"rates":{"index":1}})", R"(400 {"error":"missing or non-array rates"})"},
        {"POST", "/vat_rates", "[1,2,3,4]", R"(400 {"error":"missing or non-array rates"})"},
        // The count is checked before any element, even a broken one.
        {"POST", "/vat_rates", rates_body(R"("x",{"index":1,"percent":25},)" + ok3),
         R"(400 {"error":"must have exactly 4 rates, got 5"})"},
        {"POST", "/vat_rates", rates_body(R"({"index":2.0,"percent":25},)" + ok3),
         R"(400 {"error":"each rate needs an integer \"index\""})"},
        {"POST", "/vat_rates", rates_body(R"({"index":"1","percent":25},)" + ok3),
         R"(400 {"error":"each rate needs an integer \"index\""})"},
        {"POST", "/vat_rates", rates_body(R"({"index":0,"percent":25},)" + ok3),
         R"(400 {"error":"index must be 1-4, got 0"})"},
        {"POST", "/vat_rates", rates_body(R"({"index":-7,"percent":25},)" + ok3),
         R"(400 {"error":"index must be 1-4, got -7"})"},
        {"POST", "/vat_rates",
         rates_body(R"({"index":3,"percent":25},{"index":1,"percent":12},{"index":3,"percent":6},)"
                    R"({"index":4,"percent":0})"),
         R"(400 {"error":"duplicate index 3"})"},
        {"POST", "/vat_rates", rates_body(R"({"index":1,"percent":"25"},)" + ok3),
         R"(400 {"error":"each rate needs a numeric \"percent\""})"},
        {"POST", "/vat_rates", rates_body(R"({"index":1},)" + ok3),
         R"(400 {"error":"each rate needs a numeric \"percent\""})"},
        {"GET", "/function_concepts", "", R"(200 {"concepts":{}})"},
        {"POST", "/function_concepts", "{}", R"(400 {"error":"missing or non-object concepts"})"},
        {"POST", "/function_concepts", R"({"concepts":["pay"]})", R"(400 {"error":"missing or non-object concepts"})"},
        // The name is checked before the value, member by member in the order sent.
        {"POST", "/function_concepts", R"({"concepts":{"pay":"kontant","foo":7}})",
         R"(400 {"error":"unknown function \"foo\""})"},
        {"POST", "/function_concepts", R"({"concepts":{"Pay":"kontant"}})",
         R"(400 {"error":"unknown function \"Pay\""})"},
        {"POST", "/function_concepts", R"({"concepts":{"vgrp":"x"}})", R"(400 {"error":"unknown function \"vgrp\""})"},
        {"POST", "/function_concepts", R"({"concepts":{"a\"b":"x"}})",
         R"(400 {"error":"unknown function \"a\\\"b\""})"},
        {"POST", "/function_concepts", R"({"concepts":{"pay":null,"foo":"x"}})",
         R"(400 {"error":"concept for \"pay\" must be a string"})"},
        {"GET", "/card_payment", "", R"(200 {"provider":"none"})"},
        {"POST", "/card_payment", R"({"provider":"none","terminal":"x"})", R"(200 {"saved":true,"provider":"none"})"},
        {"POST", "/card_payment", "[", R"(400 {"error":"invalid JSON body"})"},
        {"POST", "/card_payment", R"({"provider":"Nets"})",
         R"(400 {"error":"unknown provider \"Nets\" - expected \"nets\", \"worldline\", \"swedbankpay\" or \"none\""})"},
        {"POST", "/card_payment", R"({"provider":"nets","display_columns":100})",
         R"(400 {"error":"\"display_columns\" must be 1-99 (it is sent as two ASCII digits in H61), got 100"})"},
        {"POST", "/card_payment", R"({"provider":"nets","listen":"   "})",
         R"(400 {"error":"\"listen\" must not be empty"})"},
        {"GET", "/discovered", "", R"(200 {"services":[],"errors":["upptäckten är inte startad"]})"},
        // Not this router's: the dispatcher answers.
        {"GET", "/vat_rates?x=1", "", "404 Not Found"},
        {"GET", "/card_terminals/x", "", "404 Not Found"},
        {"PUT", "/vat_rates", "", "405 Method Not Allowed"},
        {"POST", "/discovered", "", "405 Method Not Allowed"},
        {"POST", "/card_terminals", "", "405 Method Not Allowed"},
    };
    for (const auto& e : exchanges) {
        EXPECT_EQ(server.ask(e.method, e.target, e.body), e.answer) << e.method << " " << e.target << " " << e.body;
    }
    // Nothing above was saved, and no temporary file was left behind.
    EXPECT_TRUE(TempDir::names(config()).empty());
}

TEST_F(settings_editor, vat_rates_are_saved_in_index_order_with_a_fraction_on_every_percent) {
    const auto body = rates_body(R"({"index":4,"percent":0},{"index":3,"percent":6.5},)"
                                 R"({"index":2,"percent":12},{"index":1,"percent":25})");
    const std::string answer =
        R"({"rates":[{"index":1,"percent":25.0},{"index":2,"percent":12.0},{"index":3,"percent":6.5},)"
        R"({"index":4,"percent":0.0}]})";
    EXPECT_EQ(server.ask("POST", "/vat_rates", body), "200 " + answer);
    EXPECT_EQ(TempDir::read(server.paths().vat_rates_path),
              TempDir::read(std::filesystem::path(VEXO_SOURCE_DIR) / "tests/sandrel/golden/vat_rates.json"));
    EXPECT_EQ(TempDir::names(config()), std::set<std::string>{"vat_rates.json"});

    const auto loaded = VatRates::load(server.paths().vat_rates_path);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->fraction_for_index(2), 0.12);
    EXPECT_EQ(loaded->fraction_for_index(5), std::nullopt);
    EXPECT_EQ(server.ask("GET", "/vat_rates"), "200 " + answer);
}

TEST_F(settings_editor, a_broken_vat_rates_file_is_a_server_error_naming_it) {
    server.dir().write("config/vat_rates.json", R"({"rates":[1]})");
    EXPECT_EQ(server.ask("GET", "/vat_rates"),
              fmt::format(R"(500 {{"error":"{}: must have exactly 4 rates, got 1"}})",
                          server.paths().vat_rates_path.string()));
}

TEST_F(settings_editor, the_rates_elements_are_checked_without_naming_a_file) {
    const auto refused = sandrel::installningar::json_to_vat_rates(nlohmann::ordered_json::parse(
        R"([{"index":1,"percent":25},{"index":2,"percent":12},{"index":3,"percent":6},{"index":5,"percent":0}])"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "index must be 1-4, got 5");
    EXPECT_EQ(sandrel::installningar::vat_rate_to_json({3, 6}).dump(), R"({"index":3,"percent":6.0})");
}

// Twenty pages saving at once: one of them wins whole, nothing is left half
// written or beside the file.
TEST_F(settings_editor, simultaneous_vat_saves_leave_one_whole_table) {
    constexpr int kWriters = 20;
    std::vector<std::string> tables;
    for (int i = 0; i < kWriters; ++i) {
        tables.push_back(rates_body(fmt::format(R"({{"index":1,"percent":{}}},{{"index":2,"percent":12}},)"
                                                R"({{"index":3,"percent":6}},{{"index":4,"percent":0}})",
                                                10 + i)));
    }
    std::vector<std::string> answers(kWriters);
    {
        std::vector<std::jthread> writers;
        for (int i = 0; i < kWriters; ++i) {
            writers.emplace_back([&, i] { answers[i] = server.ask("POST", "/vat_rates", tables[i]); });
        }
    }
    for (const auto& answer : answers) EXPECT_EQ(answer.substr(0, 4), "200 ") << answer;
    const auto loaded = VatRates::load(server.paths().vat_rates_path);
    ASSERT_TRUE(loaded) << loaded.error();
    const double first = loaded->rates.at(0).percent;
    EXPECT_TRUE(first >= 10 && first < 10 + kWriters && first == static_cast<int>(first)) << first;
    const VatRates expected{{{1, first}, {2, 12}, {3, 6}, {4, 0}}};
    ASSERT_TRUE(expected.save(server.dir().path() / "expected.json"));
    EXPECT_EQ(TempDir::read(server.paths().vat_rates_path), TempDir::read(server.dir().path() / "expected.json"));
    EXPECT_EQ(TempDir::names(config()), std::set<std::string>{"vat_rates.json"});
}

TEST_F(settings_editor, function_concepts_are_replaced_whole_and_load_back_equal) {
    server.dir().write("config/function_concepts.json", R"({"concepts":{"z_report":"rapport"}})");
    EXPECT_EQ(server.ask("GET", "/function_concepts"), R"(200 {"concepts":{"z_report":"rapport"}})");

    const auto answer =
        server.ask("POST", "/function_concepts", R"({"concepts":{"pay_card":"kort","clear":"","pay":"kontant"}})");
    ASSERT_EQ(answer.substr(0, 4), "200 ") << answer;
    const tovarn::function_concepts::ConceptMap expected{{"pay_card", "kort"}, {"clear", ""}, {"pay", "kontant"}};
    const auto answered = nlohmann::json::parse(answer.substr(4));
    EXPECT_EQ(answered, (nlohmann::json{{"concepts", expected}}));
    const auto loaded = tovarn::function_concepts::FunctionConcepts::load(server.paths().function_concepts_path);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->concepts, expected);
    EXPECT_EQ(nlohmann::json::parse(server.ask("GET", "/function_concepts").substr(4)), answered);

    EXPECT_EQ(server.ask("POST", "/function_concepts", R"({"concepts":{}})"), R"(200 {"concepts":{}})");
    const auto emptied = tovarn::function_concepts::FunctionConcepts::load(server.paths().function_concepts_path);
    ASSERT_TRUE(emptied) << emptied.error().message;
    EXPECT_TRUE(emptied->concepts.empty());
    EXPECT_EQ(TempDir::names(config()), std::set<std::string>{"function_concepts.json"});

    server.dir().write("config/function_concepts.json", R"({"concepts":{"pay":1}})");
    EXPECT_EQ(server.ask("GET", "/function_concepts"),
              fmt::format(R"(500 {{"error":"{}: concept for \"pay\" must be a string"}})",
                          server.paths().function_concepts_path.string()));
}

TEST_F(settings_editor, card_payment_is_answered_as_stored_members_in_file_order) {
    const std::string stored = "{\n \"provider\": \"nets\", \"zeta\": [1, {\"b\": 2, \"a\": 1}],\n"
                               " \"listen\": \"0.0.0.0:20002\", \"alpha\": null\n}\n";
    server.dir().write("config/card_payment.json", stored);
    EXPECT_EQ(server.ask("GET", "/card_payment"),
              R"(200 {"provider":"nets","zeta":[1,{"b":2,"a":1}],"listen":"0.0.0.0:20002","alpha":null})");

    server.dir().write("config/card_payment.json", "{\"provider\": ");
    const auto broken = server.ask("GET", "/card_payment");
    const std::string prefix = R"(500 {"error":")" + server.paths().card_payment_path.string() + ": ogiltig JSON: ";
    EXPECT_EQ(broken.substr(0, prefix.size()), prefix) << broken;

    std::filesystem::remove(server.paths().card_payment_path);
    std::filesystem::create_directory(server.paths().card_payment_path);
    const auto folder = server.ask("GET", "/card_payment");
    EXPECT_EQ(folder.substr(0, 5), "500 {") << folder;
    EXPECT_NE(folder.find(server.paths().card_payment_path.string() + ": "), std::string::npos) << folder;
}

TEST_F(settings_editor, a_card_payment_save_is_checked_by_the_tills_loader_before_it_replaces_the_file) {
    const auto& file = server.paths().card_payment_path;
    const std::string old_file = R"({"provider":"worldline"})";
    server.dir().write("config/card_payment.json", old_file);

    const std::string refused = R"({"provider":"swedbankpay","terminal":"http://198.18.5.3:11000"})";
    const auto answer = server.ask("POST", "/card_payment", refused);
    EXPECT_EQ(answer, R"(400 {"error":"swedbankpay needs \"terminal\" (e.g. \"http://192.168.1.20:11000\") and )"
                      R"j(\"poi_id\" (the terminal's POIID)"})j");
    EXPECT_EQ(TempDir::read(file), old_file);
    EXPECT_EQ(TempDir::names(config()), std::set<std::string>{"card_payment.json"});

    // A key the till does not read is not stored.
    const std::string noted =
        R"({"provider":"nets","listen":"0.0.0.0:20003","display_columns":24,"note":"kassa 2"})";
    EXPECT_EQ(server.ask("POST", "/card_payment", noted), R"(400 {"error":"unknown key \"note\""})");
    EXPECT_EQ(TempDir::read(file), old_file);
    const std::string nets = R"({"provider":"nets","listen":"0.0.0.0:20003","display_columns":24})";
    EXPECT_EQ(server.ask("POST", "/card_payment", nets), R"(200 {"saved":true})");
    EXPECT_EQ(TempDir::read(file),
              "{\n  \"provider\": \"nets\",\n  \"listen\": \"0.0.0.0:20003\",\n"
              "  \"display_columns\": 24\n}");
    const auto loaded = tovarn::card_payment_config::CardPaymentConfig::load(file);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->provider, tovarn::card_payment_config::CardPaymentProvider::Nets);
    EXPECT_EQ(loaded->listen, "0.0.0.0:20003");
    EXPECT_EQ(loaded->display_columns, 24u);
    EXPECT_EQ(TempDir::names(config()), std::set<std::string>{"card_payment.json"});

    // "none" removes the file, whatever else the body holds.
    EXPECT_EQ(server.ask("POST", "/card_payment", R"({"provider":"none","listen":""})"),
              R"(200 {"saved":true,"provider":"none"})");
    EXPECT_TRUE(TempDir::names(config()).empty());
    EXPECT_EQ(server.ask("GET", "/card_payment"), R"(200 {"provider":"none"})");
}

TEST_F(settings_editor, a_card_payment_save_that_cannot_be_written_leaves_nothing_behind) {
    // A folder where the file should be: the rename over it fails.
    server.dir().write("config/card_payment.json/keep", "x");
    const auto answer = server.ask("POST", "/card_payment", R"({"provider":"nets"})");
    EXPECT_EQ(answer.substr(0, 5), "500 {") << answer;
    EXPECT_NE(answer.find(server.paths().card_payment_path.string() + ": "), std::string::npos) << answer;
    EXPECT_EQ(TempDir::names(config()), std::set<std::string>{"card_payment.json"});
    EXPECT_EQ(TempDir::read(server.paths().card_payment_path / "keep"), "x");
}

TEST_F(settings_editor, recorded_sightings_are_listed_newest_first_without_a_search) {
    server.dir().write("card_terminals_seen.json", R"({"sightings":{
        "nets:198.18.5.9:20002":{"kind":"nets","address":"198.18.5.9:20002","detail":"Nets-terminal","seen":"2026-03-01 09:05"},
        "swedbankpay:198.18.5.50:11000":{"kind":"swedbankpay","address":"198.18.5.50:11000","detail":"ringde kassan","seen":"2026-03-02 08:00"},
        "odd":{"kind":7,"detail":["x"]}}})");
    const auto answer = server.ask("GET", "/card_terminals?scan=0");
    ASSERT_EQ(answer.substr(0, 4), "200 ") << answer;
    const auto json = nlohmann::ordered_json::parse(answer.substr(4));
    EXPECT_EQ(json["terminals"].dump(),
              R"j([{"kind":"swedbankpay","address":"198.18.5.50:11000","url":"http://198.18.5.50:11000",)j"
              R"j("detail":"ringde kassan (2026-03-02 08:00)"},)j"
              R"j({"kind":"nets","address":"198.18.5.9:20002","url":"","detail":"Nets-terminal (2026-03-01 09:05)"},)j"
              R"j({"kind":"","address":"","url":"","detail":" ()"}])j");
    EXPECT_TRUE(json["own_address"].is_null() || json["own_address"].is_string()) << json;
    EXPECT_EQ(answer.substr(0, 18), R"(200 {"terminals":[)");
    EXPECT_NE(answer.find(R"(],"own_address":)"), std::string::npos) << answer;
}

}  // namespace
