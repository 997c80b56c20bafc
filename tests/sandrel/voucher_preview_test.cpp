#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/bin/sandrel/konton.hpp"
#include "src/chart_of_accounts.hpp"
#include "tests/sandrel/setup_server.hpp"

namespace {

using testing_support::SetupServer;
using testing_support::TempDir;
using Json = nlohmann::ordered_json;

const std::filesystem::path kSources = VEXO_SOURCE_DIR;
const std::filesystem::path kFixtures = kSources / "tests/sandrel/fixtures/journal";
constexpr const char* kNoZReport = R"({"available":false,"message":"Ingen Z-rapport hittades att förhandsvisa"})";

// A Z report line as the till writes it, with the payments given.
std::string z_report_line(int number, const std::string& payments, const std::string& rest = "") {
    return R"({"event_id":1,"event_type":"Z_REPORT","produced_at":"2026-03-03T21:00:00",)"
           R"("register_designation":"Kassa 2","z_report_sequence_number":)" +
           std::to_string(number) + R"(,"sales_by_payment_method_minor":)" + payments + rest + "}\n";
}

class voucher_preview : public ::testing::Test {
  protected:
    voucher_preview() { std::filesystem::create_directories(server.paths().chart_of_accounts_path.parent_path()); }

    const std::filesystem::path& journal() const { return server.paths().journal_dir; }

    void copy_fixture(const char* name) const {
        std::filesystem::create_directories(journal());
        std::filesystem::copy_file(kFixtures / name, journal() / name);
    }
    void copy_fixtures() const {
        for (const auto& entry : std::filesystem::directory_iterator(kFixtures)) {
            copy_fixture(entry.path().filename().c_str());
        }
    }

    // The answer's JSON; fails the test unless the status is 200.
    Json preview() const {
        const auto answer = server.ask("GET", "/accounts/preview");
        EXPECT_EQ(answer.substr(0, 4), "200 ") << answer;
        return Json::parse(answer.substr(4), nullptr, false);
    }

    SetupServer server;
};

TEST_F(voucher_preview, the_last_z_report_of_the_newest_period_file_is_shown_keys_in_order) {
    copy_fixtures();
    const auto answer = server.ask("GET", "/accounts/preview");
    EXPECT_EQ(answer, "200 " + TempDir::read(kSources / "tests/sandrel/golden/voucher_preview.json"));
    // The preview wrote the default chart it used.
    EXPECT_TRUE(std::filesystem::is_regular_file(server.paths().chart_of_accounts_path));
}

TEST_F(voucher_preview, an_older_file_is_searched_when_the_newest_has_no_z_report) {
    copy_fixture("journal_z000001.ndjson");
    server.dir().write("journal/journal_z000003.ndjson",
                       "{\"event_id\":1,\"event_type\":\"RECEIPT_STARTED\"}\n{\"event_id\":2,\"event_ty");
    const auto json = preview();
    EXPECT_EQ(json["number"], 1);
    EXPECT_EQ(json["date"], "20260301");
    EXPECT_EQ(json["text"], "Dagsrapport Z1, Kassa 1");
    EXPECT_EQ(json["lines"].dump(),
              R"([{"account":"1910","debit_minor":1000,"credit_minor":0,"text":"Försäljning KONTANT"},)"
              R"({"account":"2611","debit_minor":0,"credit_minor":200,"text":"Utgående moms 25 %"},)"
              R"({"account":"3001","debit_minor":0,"credit_minor":800,"text":"Försäljning 25 %"}])");
    EXPECT_EQ(json["total_debit_minor"], 1000);
    EXPECT_EQ(json["total_credit_minor"], 1000);
}

TEST_F(voucher_preview, a_z_report_without_group_sales_is_booked_from_its_payments_alone) {
    server.dir().write("journal/journal_z000004.ndjson", z_report_line(4, R"({"CASH":1000,"CARD":250})"));
    const auto json = preview();
    EXPECT_EQ(json["available"], true);
    EXPECT_EQ(json["imbalance_minor"], 1250);
    EXPECT_EQ(json["text"], "Dagsrapport Z4, Kassa 2 (DIFFERENS)");
    EXPECT_EQ(json["total_debit_minor"], 1250);
    EXPECT_EQ(json["total_credit_minor"], 1250);
    EXPECT_EQ(json["lines"].back().dump(),
              R"({"account":"2999","debit_minor":0,"credit_minor":1250,"text":"Avräkning, differens"})");
}

TEST_F(voucher_preview, without_a_voucher_the_answer_says_why) {
    struct Case {
        const char* situation;
        std::function<void()> prepare;
        std::string answer;
    };
    const Case cases[] = {
        {"no journal folder", [] {}, kNoZReport},
        {"an empty journal folder", [&] { std::filesystem::create_directories(journal()); }, kNoZReport},
        {"only files that are not period files",
         [&] {
             copy_fixture("notes.txt");
             copy_fixture("X.NDJSON");
         },
         kNoZReport},
        {"a newest entry that cannot be read",
         [&] {
             copy_fixtures();
             std::filesystem::create_directories(journal() / "journal_z000009.ndjson");
         },
         kNoZReport},
        {"a payment method the chart has no account for",
         [&] { server.dir().write("journal/journal_z000005.ndjson", z_report_line(5, R"({"KONTANT":100})")); },
         R"({"available":false,"message":"betalmedlet \"KONTANT\" saknar konto i kontoplanen"})"},
        {"a voucher that does not balance and a chart without an account for the difference",
         [&] {
             server.dir().write("config/chart_of_accounts.json",
                                R"({"accounts":[{"number":"1910","name":"Kassa"}],"payment_methods":{"CASH":"1910"}})");
             server.dir().write("journal/journal_z000006.ndjson", z_report_line(6, R"({"CASH":1000})"));
         },
         R"({"available":false,"message":"verifikatet går inte ihop (1000 öre) och inget avräkningskonto är angivet"})"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(journal());
        std::filesystem::remove(server.paths().chart_of_accounts_path);
        c.prepare();
        EXPECT_EQ(server.ask("GET", "/accounts/preview"), "200 " + c.answer) << c.situation;
    }
}

TEST(voucher_preview_rows, each_figure_of_a_sales_row_is_taken_only_from_its_own_type) {
    struct Case {
        const char* row;
        tovarn::report::GroupRateSales expected;
    };
    const Case cases[] = {
        {R"({"group_number":3,"vat_rate":0.12,"debit_gross_minor":1120,"debit_vat_minor":120,)"
         R"("credit_gross_minor":-56,"credit_vat_minor":-6})",
         {3, 0.12, 1120, 120, -56, -6}},
        {R"({"group_number":2,"vat_rate":1})", {2, 1.0, 0, 0, 0, 0}},
        {R"({"group_number":2.0,"vat_rate":"0.25","debit_gross_minor":1e3,"debit_vat_minor":"5"})", {}},
        {R"({"group_number":4294967297,"debit_gross_minor":9223372036854775808,"credit_vat_minor":null})", {}},
        {R"({"group_number":-2147483648,"credit_gross_minor":-9223372036854775808})",
         {-2147483648, 0, 0, 0, INT64_MIN, 0}},
        {R"([1,2])", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sandrel::konton::sales_row_from_json(Json::parse(c.row)), c.expected) << c.row;
    }
    EXPECT_TRUE(sandrel::konton::is_journal_file("journal/journal_z000001.ndjson"));
    EXPECT_FALSE(sandrel::konton::is_journal_file("journal/X.NDJSON"));
    EXPECT_FALSE(sandrel::konton::is_journal_file("journal/journal_z000001.ndjson.tmp"));
    EXPECT_EQ(sandrel::konton::voucher_line_to_json({"1910", 100, 0, "Kassa"}).dump(),
              R"({"account":"1910","debit_minor":100,"credit_minor":0,"text":"Kassa"})");
}

}  // namespace
