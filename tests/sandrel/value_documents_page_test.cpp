#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/bin/sandrel/varden.hpp"
#include "src/value_document_sqlite.hpp"
#include "tests/sandrel/setup_server.hpp"
#include "tests/support/command.hpp"
#include "tests/support/http_test_server.hpp"

namespace {

using testing_support::HttpTestServer;
using testing_support::ScriptedAnswer;
using testing_support::SetupServer;
using tovarn::value_document::ValueDocumentType;
using tovarn::value_document_sqlite::SqliteValueDocumentStore;

constexpr const char* kCompany =
    R"({"organization":{"legalName":"Kaffe & Bröd AB","taxID":"556000-0000"},"posId":"Kassa 1"})";

// Seven credit notes (4 redeemed, 5 voided) and gift card 1 to 12 (12 redeemed).
void seed_documents(const SetupServer& page) {
    auto store = SqliteValueDocumentStore::open(page.paths().values_db_path).value();
    for (int i = 1; i <= 7; ++i) {
        ASSERT_TRUE(store.issue(ValueDocumentType::Credit, 100 * i, "2026-12-16T10:00:0" + std::to_string(i % 10), {}, {}));
    }
    for (int i = 1; i <= 12; ++i) ASSERT_TRUE(store.issue(ValueDocumentType::GiftCard, 5000, "2026-12-17T08:00:00", i, {}));
    ASSERT_TRUE(store.redeem(ValueDocumentType::Credit, 4, "2026-12-18T09:00:00", 40));
    ASSERT_TRUE(store.void_(ValueDocumentType::Credit, 5));
    ASSERT_TRUE(store.redeem(ValueDocumentType::GiftCard, 12, "2026-12-18T09:00:00", {}));
}

std::string row_of(const SetupServer& page, std::string_view kind, int number) {
    return testing_support::run_command("sqlite3 " + page.paths().values_db_path.string() +
                                        " \"select coalesce(redeemed_at, '-'), voided from value_documents where "
                                        "doc_type = '" + std::string(kind) + "' and number = " +
                                        std::to_string(number) + "\"")
        .output;
}

TEST(value_documents_page, an_empty_register_lists_nothing_and_totals_zero) {
    SetupServer page;
    const std::string empty = R"(200 {"documents":[],"outstanding_minor":{"credit":0,"gift_card":0,"bonus":0}})";
    EXPECT_EQ(page.ask("GET", "/value_documents"), empty);
    EXPECT_EQ(page.ask("GET", "/value_documents/"), empty);
    EXPECT_EQ(page.ask("GET", "/value_documents//"), empty);
    EXPECT_EQ(page.ask("GET", "/value_documents/value_documents"), empty);
    // Not this page's: the static client answers it.
    EXPECT_EQ(page.ask("GET", "/value_documents?x=1"), "404 Not Found");
    EXPECT_EQ(page.ask("GET", "/value_documentsx"), "404 Not Found");
}

TEST(value_documents_page, the_list_shows_every_document_with_its_name_and_state) {
    SetupServer page;
    seed_documents(page);
    const std::string answer = page.ask("GET", "/value_documents");
    ASSERT_EQ(answer.substr(0, 4), "200 ") << answer;
    const auto list = nlohmann::ordered_json::parse(answer.substr(4));
    ASSERT_EQ(list.at("documents").size(), 19u);
    EXPECT_EQ(list.at("documents")[0].dump(),
              R"({"type":"credit","type_name":"TILLGODOKVITTO","number":1,"amount_minor":100,)"
              R"("issued_at":"2026-12-16T10:00:01","issued_on_receipt":null,"redeemed_at":null,)"
              R"("redeemed_on_receipt":null,"replaces_number":null,"valid_until":null,"voided":false,"outstanding":true})");
    EXPECT_EQ(list.at("documents")[3].at("outstanding"), false);  // redeemed
    EXPECT_EQ(list.at("documents")[4].at("outstanding"), false);  // voided
    EXPECT_EQ(list.at("documents")[18].at("type_name"), "PRESENTKORT");
    // 100+200+300+600+700 and eleven gift cards of 50 kr.
    EXPECT_EQ(list.at("outstanding_minor").dump(), R"({"credit":1900,"gift_card":55000,"bonus":0})");
}

TEST(value_documents_page, actions_check_type_number_and_action_in_that_order) {
    SetupServer page;
    seed_documents(page);
    const std::string no_path = R"(404 {"error":"okänd värdehandlingsväg"})";
    const std::string bad_number = R"(400 {"error":"numret måste vara ett heltal"})";
    struct Row {
        std::string method;
        std::string target;
        std::string answer;
    };
    const Row rows[] = {
        {"POST", "/value_documents/credit/+7/void", R"(200 {"ok":true})"},
        {"POST", "/value_documents/credit/7a/void", bad_number},
        {"POST", "/value_documents/credit/+/void", bad_number},
        {"POST", "/value_documents/credit/-/void", bad_number},
        {"POST", "/value_documents/credit/9223372036854775808/void", bad_number},
        {"POST", "/value_documents/voucher/7/print", R"(400 {"error":"okänd typ \"voucher\""})"},
        {"POST", "/value_documents/credit/7/print", R"(404 {"error":"okänd åtgärd \"print\""})"},
        {"POST", "/value_documents/credit/x/print", bad_number},
        {"POST", "/value_documents//credit//6//void", R"(200 {"ok":true})"},
        {"GET", "/value_documents/credit", no_path},
        {"GET", "/value_documents/credit/1/void", no_path},
        {"POST", "/value_documents", no_path},
        {"POST", "/value_documents/credit/1", no_path},
        {"POST", "/value_documents/credit/1/void/x", no_path},
        {"PUT", "/value_documents/credit/1/void", no_path},
        {"DELETE", "/value_documents", no_path},
        {"POST", "/value_documents/credit/99/reprint", R"(404 {"error":"TILLGODOKVITTO 99 finns inte"})"},
        {"POST", "/value_documents/gift_card/12/reprint", R"(409 {"error":"PRESENTKORT 12 är inte längre giltig"})"},
        {"POST", "/value_documents/credit/5/reprint", R"(409 {"error":"TILLGODOKVITTO 5 är inte längre giltig"})"},
    };
    for (const auto& row : rows) EXPECT_EQ(page.ask(row.method, row.target), row.answer) << row.method << " " << row.target;
    EXPECT_EQ(row_of(page, "credit", 7), "-|1\n");
    EXPECT_EQ(row_of(page, "credit", 6), "-|1\n");
    // The store refuses what is already voided or redeemed; nothing changes.
    const std::string again = page.ask("POST", "/value_documents/credit/4/void");
    EXPECT_EQ(again.substr(0, 14), R"(409 {"error":")") << again;
    EXPECT_EQ(row_of(page, "credit", 4), "2026-12-18T09:00:00|0\n");
}

TEST(value_documents_page, a_reprint_sends_the_printout_with_its_codes_then_feeds_and_cuts) {
    SetupServer page;
    seed_documents(page);
    HttpTestServer printer;
    printer.answer(ScriptedAnswer(200, "{}"));
    page.dir().write("config/company_info.json", kCompany);
    page.dir().write("config/printer_service.json",
                     R"({"printer_service":{"base_url":")" + printer.base_url() + R"("}})");

    EXPECT_EQ(page.ask("POST", "/value_documents/credit/3/reprint"), R"(200 {"ok":true})");
    const auto requests = printer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/print_layout");
    auto store = SqliteValueDocumentStore::open(page.paths().values_db_path).value();
    const auto document = store.find(ValueDocumentType::Credit, 3).value().value();
    const auto codes = store.print_codes(document).value();
    const auto layout = nlohmann::ordered_json::parse(requests[0].body);
    const std::string rows = layout.dump();
    EXPECT_NE(rows.find(nlohmann::ordered_json(codes.first).dump()), std::string::npos) << rows;
    EXPECT_NE(rows.find(nlohmann::ordered_json(codes.second).dump()), std::string::npos) << rows;
    EXPECT_NE(rows.find("Kaffe & Bröd AB"), std::string::npos) << rows;
    EXPECT_NE(rows.find("Kassa 1"), std::string::npos) << rows;
    EXPECT_EQ(requests[1].target, "/feed_cut");
    EXPECT_EQ(nlohmann::json::parse(requests[1].body), nlohmann::json::parse(R"({"feed":4,"cut":true})"));
    // A reprint changes nothing in the register.
    EXPECT_EQ(store.find(ValueDocumentType::Credit, 3).value().value(), document);
}

TEST(value_documents_page, a_reprint_that_cannot_print_says_why_and_leaves_the_document) {
    SetupServer page;
    seed_documents(page);
    HttpTestServer printer;
    printer.answer(ScriptedAnswer(500, R"({"error":"paper out"})"));
    const std::string printer_json = R"({"printer_service":{"base_url":")" + printer.base_url() + R"("}})";
    const std::string not_taken = R"(502 {"error":"skrivaren svarade inte - handlingen finns kvar i registret"})";

    page.dir().write("config/printer_service.json", printer_json);
    EXPECT_EQ(page.ask("POST", "/value_documents/credit/3/reprint"),
              R"(500 {"error":"företagsuppgifterna är ofullständiga: company_name must not be empty"})");
    EXPECT_TRUE(printer.requests().empty());

    page.dir().write("config/company_info.json", kCompany);
    EXPECT_EQ(page.ask("POST", "/value_documents/credit/3/reprint"), not_taken);
    ASSERT_EQ(printer.requests().size(), 1u) << "a /feed_cut after a refused print";
    EXPECT_EQ(printer.requests()[0].target, "/print_layout");

    page.dir().write("config/printer_service.json",
                     R"({"printer_service":{"base_url":"http://127.0.0.1:)" +
                         std::to_string(testing_support::unused_loopback_port()) + R"("}})");
    EXPECT_EQ(page.ask("POST", "/value_documents/credit/3/reprint"), not_taken);

    std::filesystem::remove(page.paths().printer_service_path);
    const std::string unreadable = page.ask("POST", "/value_documents/credit/3/reprint");
    EXPECT_TRUE(unreadable.starts_with(R"(502 {"error":"kunde inte läsa skrivartjänstens adress: )")) << unreadable;
    EXPECT_EQ(row_of(page, "credit", 3), "-|0\n");
}

TEST(value_documents_page, a_values_db_that_cannot_be_opened_is_500_and_a_deleted_one_comes_back) {
    SetupServer page;
    std::filesystem::create_directories(page.paths().values_db_path);
    EXPECT_EQ(page.ask("GET", "/value_documents").substr(0, 4), "500 ");
    EXPECT_EQ(page.ask("POST", "/value_documents/credit/1/void").substr(0, 4), "500 ");
    std::filesystem::remove_all(page.paths().values_db_path);
    EXPECT_EQ(page.ask("GET", "/value_documents"),
              R"(200 {"documents":[],"outstanding_minor":{"credit":0,"gift_card":0,"bonus":0}})");
}

}  // namespace

// A note a till's receipt holds may have paid that receipt already: voiding
// it would leave the sale paid by nothing. The void waits for the hold to end.
TEST(value_documents_page, a_held_note_cannot_be_voided_until_its_hold_ends) {
    SetupServer page;
    seed_documents(page);
    auto store = SqliteValueDocumentStore::open(page.paths().values_db_path).value();
    const tovarn::value_document::Claim kassa2{"Kassa 2", 12, "b2"};
    ASSERT_TRUE(store.reserve(ValueDocumentType::Credit, 3, kassa2));
    EXPECT_EQ(page.ask("POST", "/value_documents/credit/3/void"),
              R"(409 {"error":"TILLGODOKVITTO 3 hålls av kassa Kassa 2 (kvitto 12) och kan inte makuleras förrän )"
              R"(den kassan har löst in eller släppt den"})");
    EXPECT_EQ(row_of(page, "credit", 3), "-|0\n");
    ASSERT_TRUE(store.release(ValueDocumentType::Credit, 3, kassa2));
    EXPECT_EQ(page.ask("POST", "/value_documents/credit/3/void"), R"(200 {"ok":true})");
    EXPECT_EQ(row_of(page, "credit", 3), "-|1\n");
}

// A hold ends with its till or with the operator: the page lists each held
// note with its till, receipt and age, warns about one held long, lets the
// operator release it, and shows a redemption the register refused a till
// whose receipt was paid with the note, with that till and receipt.
TEST(value_documents_page, held_notes_and_refused_redemptions_are_shown_and_a_hold_is_released_here) {
    SetupServer page;
    seed_documents(page);
    auto store = SqliteValueDocumentStore::open(page.paths().values_db_path).value();
    const tovarn::value_document::Claim kassa2{"Kassa 2", 12, "b2"};
    const tovarn::value_document::Claim kassa3{"Kassa 3", 12, "b3"};
    ASSERT_TRUE(store.reserve(ValueDocumentType::Credit, 3, kassa2));
    testing_support::run_command("sqlite3 " + page.paths().values_db_path.string() +
                                 " \"update value_document_claims set held_at = strftime('%s', 'now') - 7500\"");
    auto list = nlohmann::ordered_json::parse(page.ask("GET", "/value_documents").substr(4));
    EXPECT_EQ(list.at("documents")[2].at("held_by").at("till"), "Kassa 2");
    EXPECT_EQ(list.at("documents")[2].at("held_by").at("receipt_number"), 12);
    EXPECT_GE(list.at("documents")[2].at("held_by").at("age_seconds").get<std::int64_t>(), 7500);
    ASSERT_EQ(list.at("warnings").size(), 1u);
    EXPECT_TRUE(list.at("warnings")[0].get<std::string>().starts_with(
        "TILLGODOKVITTO 3 hålls av kassa Kassa 2 (kvitto 12) sedan 2 tim 5 min - "))
        << list.at("warnings");

    EXPECT_EQ(page.ask("POST", "/value_documents/credit/3/release"), R"(200 {"ok":true})");
    EXPECT_EQ(page.ask("POST", "/value_documents/credit/3/release"),
              R"(409 {"error":"TILLGODOKVITTO 3 hålls inte av någon kassa"})");
    ASSERT_TRUE(store.reserve(ValueDocumentType::Credit, 3, kassa3));
    ASSERT_TRUE(store.redeem_reserved(ValueDocumentType::Credit, 3, kassa3, "2026-12-18T10:00:00"));
    // The first till comes back and redeems what its receipt was paid with.
    const auto refused = store.redeem_reserved(ValueDocumentType::Credit, 3, kassa2, "2026-12-18T10:05:00");
    ASSERT_FALSE(refused);

    list = nlohmann::ordered_json::parse(page.ask("GET", "/value_documents").substr(4));
    EXPECT_FALSE(list.at("documents")[2].contains("held_by"));
    EXPECT_EQ(list.at("documents")[2].at("redeemed_on_till"), "Kassa 3");
    ASSERT_EQ(list.at("conflicts").size(), 1u);
    const auto& conflict = list.at("conflicts")[0];
    EXPECT_EQ(conflict.at("till"), "Kassa 2");
    EXPECT_EQ(conflict.at("receipt_number"), 12);
    EXPECT_EQ(conflict.at("number"), 3);
    EXPECT_EQ(conflict.at("error"), "TILLGODOKVITTO 3 är redan inlöst (2026-12-18T10:00:00)");
    ASSERT_EQ(list.at("warnings").size(), 1u);
    EXPECT_EQ(list.at("warnings")[0],
              "TILLGODOKVITTO 3: kvitto 12 i kassa Kassa 2 betalades med den men registret vägrade inlösen: "
              "TILLGODOKVITTO 3 är redan inlöst (2026-12-18T10:00:00)");
}
