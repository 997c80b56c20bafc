#include <gtest/gtest.h>

#include <barrier>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>

#include "src/bin/sandrel/connection.hpp"
#include "src/bin/sandrel/till_key.hpp"
#include "src/bin/sandrel/tillgodoregister.hpp"
#include "src/data_paths.hpp"
#include "src/http_accept.hpp"
#include "src/tcp.hpp"
#include "src/value_document_http.hpp"
#include "src/value_document_sqlite.hpp"
#include "tests/support/command.hpp"
#include "tests/sandrel/setup_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::SetupServer;
using testing_support::TempDir;
using tovarn::data_paths::DataPaths;
using tovarn::value_document::ValueDocumentType;
using tovarn::value_document::ValueDocumentVerification;
using tovarn::value_document_http::HttpValueDocumentStore;
using tovarn::value_document_sqlite::SqliteValueDocumentStore;

// A document's answer: the ten keys in their order, with `changed` ("key:json
// value") in place of the defaults.
std::string document(std::string_view type, int number, int amount,
                     std::initializer_list<std::string_view> changed = {}) {
    std::string text = fmt::format(
        R"({{"type":"{}","number":{},"amount_minor":{},"issued_at":"2026-12-16T10:00:00","issued_on_receipt":null,)"
        R"("redeemed_at":null,"redeemed_on_receipt":null,"replaces_number":null,"valid_until":null,"voided":false}})",
        type, number, amount);
    for (const std::string_view change : changed) {
        const auto colon = change.find(':');
        const std::string key = "\"" + std::string(change.substr(0, colon)) + "\":";
        const auto at = text.find(key) + key.size();
        text.replace(at, text.find_first_of(",}", at) - at, change.substr(colon + 1));
    }
    return text;
}

std::string issue_body(std::string_view type, int amount, std::string_view extra = {}) {
    return fmt::format(R"({{"amount_minor":{},"issued_at":"2026-12-16T10:00:00","type":"{}"{}}})", amount, type,
                       extra);
}

struct Row {
    std::string method;
    std::string target;
    std::string body;
    std::string answer;  // "{code} {body}"
};

void run_rows(const SetupServer& vd, const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        EXPECT_EQ(vd.ask(row.method, row.target, row.body), row.answer)
            << row.method << " " << row.target << " " << row.body;
    }
}

TEST(vd_register, issue_find_redeem_void_list_and_totals) {
    SetupServer vd;
    run_rows(vd, {
        {"GET", "/vd/list/all", "", R"(200 {"documents":[]})"},
        {"GET", "/vd/outstanding/credit", "", R"(200 {"total_minor":0})"},
        {"POST", "/vd/issue", issue_body("credit", 1000), "200 " + document("credit", 1, 1000)},
        {"POST", "/vd/issue", issue_body("gift_card", 500, R"(,"issued_on_receipt":7)"),
         "200 " + document("gift_card", 1, 500, {"issued_on_receipt:7"})},
        {"POST", "/vd/issue", issue_body("credit", 300, R"(,"replaces_number":1,"issued_on_receipt":"x")"),
         "200 " + document("credit", 2, 300, {"replaces_number:1"})},
        {"POST", "/vd/issue", issue_body("bonus", 50), "200 " + document("bonus", 1, 50)},
        {"GET", "/vd/outstanding/credit", "", R"(200 {"total_minor":1300})"},
        {"GET", "/vd/credit/2", "", "200 " + document("credit", 2, 300, {"replaces_number:1"})},
        {"GET", "/vd/credit/+2", "", "200 " + document("credit", 2, 300, {"replaces_number:1"})},
        {"GET", "/vd/credit/99", "", R"(404 {"error":"TILLGODOKVITTO 99 finns inte"})"},
        {"GET", "/vd/bonus/-1", "", R"(404 {"error":"BONUSCHECK -1 finns inte"})"},
        // A redemption is always whole: an amount in the body is not read.
        {"POST", "/vd/redeem",
         R"({"redeemed_at":"2026-12-17T09:00:00","type":"credit","number":1,"amount_minor":1,"redeemed_on_receipt":12})",
         "200 " + document("credit", 1, 1000, {R"(redeemed_at:"2026-12-17T09:00:00")", "redeemed_on_receipt:12"})},
        {"POST", "/vd/void", R"({"type":"bonus","number":1})", R"(200 {"ok":true})"},
        {"GET", "/vd/outstanding/credit", "", R"(200 {"total_minor":300})"},
        {"GET", "/vd/outstanding/bonus", "", R"(200 {"total_minor":0})"},
        {"GET", "/vd/list/bonus", "", "200 {\"documents\":[" + document("bonus", 1, 50, {"voided:true"}) + "]}"},
    });
    // All kinds by issue time, then code, then number; any selector naming no kind is all.
    const std::string all = vd.ask("GET", "/vd/list/all");
    EXPECT_EQ(vd.ask("GET", "/vd/list/"), all);
    EXPECT_EQ(vd.ask("GET", "/vd/list/xyz"), all);
    EXPECT_NE(all.find(R"("type":"bonus","number":1)"), std::string::npos) << all;
    EXPECT_LT(all.find(R"("type":"bonus")"), all.find(R"("type":"credit")")) << all;
    EXPECT_LT(all.find(R"("type":"credit","number":1)"), all.find(R"("type":"credit","number":2)")) << all;
    EXPECT_LT(all.find(R"("type":"credit","number":2)"), all.find(R"("type":"gift_card")")) << all;

    // What the answers said is what values.db holds.
    const auto rows = testing_support::run_command(
        "sqlite3 " + vd.paths().values_db_path.string() +
        " \"select doc_type, number, amount_minor, coalesce(redeemed_on_receipt, '-'), voided from value_documents "
        "order by doc_type, number\"");
    EXPECT_EQ(rows.output, "bonus|1|50|-|1\ncredit|1|1000|12|0\ncredit|2|300|-|0\ngift_card|1|500|-|0\n");
}

TEST(vd_register, bad_paths_fields_and_methods_get_their_exact_answers) {
    SetupServer vd;
    {
        auto store = SqliteValueDocumentStore::open(vd.paths().values_db_path).value();
        for (int i = 0; i < 7; ++i) ASSERT_TRUE(store.issue(ValueDocumentType::Credit, 100 + i, "t", {}, {}));
        ASSERT_TRUE(store.redeem(ValueDocumentType::Credit, 4, "t2", {}));
        ASSERT_TRUE(store.void_(ValueDocumentType::Credit, 5));
    }
    const std::string bad_document = R"(400 {"error":"okänd värdehandling"})";
    const std::string no_path = R"(404 {"error":"okänd väg"})";
    run_rows(vd, {
        {"GET", "/vd/credit/+7", "", "200 " + document("credit", 7, 106, {R"(issued_at:"t")"})},
        {"GET", "/vd/credit/12abc", "", bad_document},
        {"GET", "/vd/credit/7a", "", bad_document},
        {"GET", "/vd/credit/+", "", bad_document},
        {"GET", "/vd/credit/-", "", bad_document},
        {"GET", "/vd/credit/+-7", "", bad_document},
        {"GET", "/vd/credit/ 7", "", bad_document},
        {"GET", "/vd/credit/", "", bad_document},
        {"GET", "/vd/credit/9223372036854775808", "", bad_document},
        {"GET", "/vd/credit/-9223372036854775808", "", R"(404 {"error":"TILLGODOKVITTO -9223372036854775808 finns inte"})"},
        {"GET", "/vd/Credit/7", "", bad_document},
        {"GET", "/vd/outstanding/Credit", "", R"(400 {"error":"okänd typ \"Credit\""})"},
        {"GET", "/vd/outstanding/", "", R"(400 {"error":"okänd typ \"\""})"},
        {"GET", "/vd/list", "", no_path},
        {"GET", "/vd/", "", no_path},
        {"GET", "/vd/credit/7/", "", no_path},
        {"GET", "/vd/list/all/x", "", no_path},
        {"POST", "/vd/void", R"({"type":"credit"})", R"(400 {"error":"nummer saknas"})"},
        {"POST", "/vd/void", R"({"number":5})", R"(400 {"error":"okänd typ av värdehandling"})"},
        {"POST", "/vd/void", R"({"type":"credit","number":"5"})", R"(400 {"error":"nummer saknas"})"},
        {"POST", "/vd/void", R"([{"type":"credit","number":5}])", R"(400 {"error":"okänd typ av värdehandling"})"},
        {"POST", "/vd/issue", R"({"amount_minor":100.0,"issued_at":"t","type":"credit"})", R"(400 {"error":"belopp saknas"})"},
        {"POST", "/vd/issue", R"({"amount_minor":1e2,"issued_at":"t","type":"credit"})", R"(400 {"error":"belopp saknas"})"},
        {"POST", "/vd/issue", R"({"amount_minor":100,"type":"credit"})", R"(400 {"error":"tidpunkt saknas"})"},
        {"POST", "/vd/issue", R"({"amount_minor":100,"issued_at":1,"type":"x"})", R"(400 {"error":"tidpunkt saknas"})"},
        {"POST", "/vd/issue", R"({"amount_minor":100,"issued_at":"t","type":"Credit"})",
         R"(400 {"error":"okänd typ av värdehandling"})"},
        {"POST", "/vd/redeem", R"({"type":"credit","number":1})", R"(400 {"error":"tidpunkt saknas"})"},
        {"POST", "/vd/redeem", R"({"redeemed_at":"t","number":1})", R"(400 {"error":"okänd typ av värdehandling"})"},
        {"POST", "/vd/redeem", R"({"redeemed_at":"t","type":"credit"})", R"(400 {"error":"nummer saknas"})"},
        {"POST", "/vd/codes", R"({"type":"credit","number":4})", R"(409 {"error":"TILLGODOKVITTO 4 är inte längre giltig"})"},
        {"POST", "/vd/codes", R"({"type":"credit","number":5})", R"(409 {"error":"TILLGODOKVITTO 5 är inte längre giltig"})"},
        {"POST", "/vd/codes", R"({"type":"credit","number":99})", R"(404 {"error":"TILLGODOKVITTO 99 finns inte"})"},
        {"POST", "/vd/verify_qr", R"({"scanned":"hello"})", R"(200 {"refused":"ingen värdehandling"})"},
        {"POST", "/vd/verify_qr", R"({})", R"(400 {"error":"kod saknas"})"},
        {"POST", "/vd/verify_manual", R"({"code":"1 2","type":"credit"})", R"(400 {"error":"belopp saknas"})"},
        {"POST", "/vd/verify_manual", R"({"amount_minor":1,"type":"credit"})", R"(400 {"error":"kod saknas"})"},
        {"POST", "/vd/verify_manual", R"({"amount_minor":1,"code":"1 2"})", R"(400 {"error":"okänd typ av värdehandling"})"},
        {"POST", "/vd/nothing", "{", R"(400 {"error":"invalid JSON body"})"},
        {"POST", "/vd/nothing", "{}", no_path},
        {"POST", "/vd/void?x=1", R"({"type":"credit","number":1})", no_path},
        {"POST", "/vd/void/", R"({"type":"credit","number":1})", no_path},
        {"POST", "/vd/void", "", R"(400 {"error":"invalid JSON body"})"},
        {"PUT", "/vd/void", R"({"type":"credit","number":1})", R"(405 {"error":"Method Not Allowed"})"},
        {"DELETE", "/vd/credit/1", "", R"(405 {"error":"Method Not Allowed"})"},
    });
    // A store refusal is 409, whose status line has no phrase of its own.
    std::string head;
    EXPECT_EQ(vd.ask("POST", "/vd/redeem", R"({"redeemed_at":"t","type":"credit","number":4})", &head).substr(0, 4),
              "409 ");
    EXPECT_EQ(head, "HTTP/1.1 409 Error");
}

TEST(vd_register, codes_are_those_of_the_store_and_verify_against_it) {
    SetupServer vd;
    ASSERT_EQ(vd.ask("POST", "/vd/issue", issue_body("gift_card", 2500)).substr(0, 4), "200 ");
    const std::string codes = vd.ask("POST", "/vd/codes", R"({"type":"gift_card","number":1})");
    ASSERT_EQ(codes.substr(0, 4), "200 ") << codes;
    const auto answer = nlohmann::ordered_json::parse(codes.substr(4));
    const std::string qr = answer.at("qr");
    const std::string manual = answer.at("manual");

    auto store = SqliteValueDocumentStore::open(vd.paths().values_db_path).value();
    const auto document = store.find(ValueDocumentType::GiftCard, 1).value().value();
    const auto expected = store.print_codes(document).value();
    EXPECT_EQ(qr, expected.first);
    EXPECT_EQ(manual, expected.second);

    const nlohmann::ordered_json scanned = {{"scanned", qr}};
    EXPECT_EQ(vd.ask("POST", "/vd/verify_qr", scanned.dump()),
              R"(200 {"ok":{"type":"gift_card","number":1,"amount_minor":2500}})");
    std::string changed = qr;
    changed.replace(changed.find("2500"), 4, "2600");
    EXPECT_EQ(vd.ask("POST", "/vd/verify_qr", nlohmann::ordered_json{{"scanned", changed}}.dump()).substr(0, 15),
              R"(200 {"refused":)");
    const nlohmann::ordered_json typed = {{"amount_minor", 2500}, {"code", manual}, {"type", "gift_card"}};
    EXPECT_EQ(vd.ask("POST", "/vd/verify_manual", typed.dump()),
              R"(200 {"ok":{"type":"gift_card","number":1,"amount_minor":2500}})");
}

TEST(vd_register, verify_answers_name_the_document_or_the_reason) {
    using Verification = ValueDocumentVerification;
    EXPECT_EQ(sandrel::tillgodoregister::verify_answer_json(
                  Verification{Verification::Valid{ValueDocumentType::Bonus, 3, 4500}})
                  .dump(),
              R"({"ok":{"type":"bonus","number":3,"amount_minor":4500}})");
    EXPECT_EQ(sandrel::tillgodoregister::verify_answer_json(Verification{Verification::Refused{"fel kod"}}).dump(),
              R"({"refused":"fel kod"})");
}

TEST(vd_register, a_values_db_that_cannot_be_opened_is_500_and_a_deleted_one_comes_back) {
    SetupServer vd;
    const auto& db = vd.paths().values_db_path;
    std::filesystem::create_directories(db);  // a folder in its place
    const std::string answer = vd.ask("GET", "/vd/list/all");
    EXPECT_EQ(answer.substr(0, 4), "500 ") << answer;
    EXPECT_EQ(vd.ask("POST", "/vd/issue", issue_body("credit", 1)).substr(0, 4), "500 ");
    std::filesystem::remove_all(db);

    ASSERT_EQ(vd.ask("POST", "/vd/issue", issue_body("credit", 1)).substr(0, 4), "200 ");
    // The register now holds the file open between requests.
    ASSERT_EQ(vd.ask("POST", "/vd/issue", issue_body("credit", 1)).substr(0, 4), "200 ");
    std::filesystem::remove(db);
    EXPECT_EQ(vd.ask("GET", "/vd/list/all"), R"(200 {"documents":[]})");
    struct stat st {};
    ASSERT_EQ(::stat(db.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Another program issuing through its own store on the same file, as the
// main till does, while a till issues through the register.
TEST(vd_register, the_register_and_another_process_share_values_db_without_gaps) {
    SetupServer vd;
    constexpr int kEach = 500;
    const std::string db = vd.paths().values_db_path.string();
    std::thread writer([&] {
        const auto out = testing_support::run_command(std::string(VD_WRITER) + " issue " + db + " " +
                                                      std::to_string(kEach) + " reopen 2>&1");
        EXPECT_EQ(out.output, "issued " + std::to_string(kEach) + "\n");
    });
    int failures = 0;
    for (int i = 0; i < kEach; ++i) {
        const auto type = std::string(ValueDocumentType(ValueDocumentType::kAll[i % 3]).code());
        const std::string answer = vd.ask("POST", "/vd/issue", issue_body(type, 100 + i));
        if (answer.substr(0, 4) != "200 " && ++failures <= 3) ADD_FAILURE() << answer;
    }
    writer.join();
    EXPECT_EQ(failures, 0);
    const auto series = testing_support::run_command(
        "sqlite3 " + db +
        " \"select doc_type, count(*), count(distinct number), min(number), max(number) from value_documents "
        "group by doc_type order by doc_type\"");
    // Each side takes the kinds in turn, starting with credit notes.
    EXPECT_EQ(series.output, "bonus|332|332|1|332\ncredit|334|334|1|334\ngift_card|334|334|1|334\n");
    EXPECT_EQ(testing_support::run_command("sqlite3 " + db + " 'pragma integrity_check'").output, "ok\n");
}

// Copies of one credit note handed in at several tills at once: the tills
// redeem through the register, the main till through its own store on the
// same file. Each note is redeemed once, on the receipt of the one till told
// so; every other till hears that it is spent. A till whose request ran out
// of time (the machine busy with other work) has won nothing it was told of,
// and the file still shows one redemption.
TEST(vd_register, copies_of_a_note_redeemed_at_several_tills_at_once_pay_once) {
    SetupServer vd;
    constexpr int kNotes = 40;
    constexpr int kRemoteTills = 4;
    constexpr int kTills = kRemoteTills + 1;
    const auto& db = vd.paths().values_db_path;
    std::vector<std::unique_ptr<tovarn::value_document::ValueDocumentStore>> tills;
    {
        auto main_till =
            std::make_unique<SqliteValueDocumentStore>(SqliteValueDocumentStore::open(db).value());
        for (int i = 0; i < kNotes; ++i) {
            ASSERT_TRUE(main_till->issue(ValueDocumentType::Credit, 1000 + i, "2026-12-16T10:00:00", {}, {}));
        }
        tills.push_back(std::move(main_till));
    }
    const std::string endpoint = fmt::format("http://127.0.0.1:{}", vd.port());
    const std::string key = sandrel::tillgodoregister::till_key(vd.paths()).value();
    for (int t = 0; t < kRemoteTills; ++t) {
        tills.push_back(
            std::make_unique<HttpValueDocumentStore>(HttpValueDocumentStore::new_(endpoint, key).value()));
    }

    // won[till][note]: the receipt the till was told it redeemed the note on.
    std::vector<std::map<int, std::int64_t>> won(kTills);
    std::vector<std::vector<std::string>> faults(kTills);
    std::barrier all_at_the_counter(kTills);
    {
        std::vector<std::jthread> racers;
        for (int t = 0; t < kTills; ++t) {
            racers.emplace_back([&, t] {
                for (int number = 1; number <= kNotes; ++number) {
                    all_at_the_counter.arrive_and_wait();
                    const std::int64_t receipt = (t + 1) * 1000 + number;
                    const auto redeemed =
                        tills[t]->redeem(ValueDocumentType::Credit, number, "2026-12-17T09:00:00", receipt);
                    if (redeemed) {
                        won[t][number] = receipt;
                        if (redeemed->redeemed_on_receipt != receipt) {
                            faults[t].push_back("answer of another receipt");
                        }
                        continue;
                    }
                    const std::string& text = redeemed.error().message;
                    const bool spent =
                        text ==
                        fmt::format("TILLGODOKVITTO {} är redan inlöst (2026-12-17T09:00:00)", number);
                    const bool out_of_time =
                        text == "database is locked" || text.find(" svarar inte: ") != std::string::npos;
                    if (!spent && !out_of_time) faults[t].push_back(text);
                }
            });
        }
    }
    for (int t = 0; t < kTills; ++t) EXPECT_EQ(faults[t], std::vector<std::string>{}) << "till " << t;

    auto store = SqliteValueDocumentStore::open(db).value();
    for (int number = 1; number <= kNotes; ++number) {
        SCOPED_TRACE(number);
        const auto note = store.find(ValueDocumentType::Credit, number).value().value();
        ASSERT_TRUE(note.redeemed_on_receipt);
        int winners = 0;
        for (int t = 0; t < kTills; ++t) {
            const auto it = won[t].find(number);
            if (it == won[t].end()) continue;
            ++winners;
            EXPECT_EQ(it->second, *note.redeemed_on_receipt) << "till " << t;
        }
        EXPECT_LE(winners, 1);
    }
    EXPECT_EQ(store.outstanding_total_minor(ValueDocumentType::Credit).value(), 0);
}

// Holding a note for one till's receipt over the wire: the first receipt
// gets it, every other is told who has it, the same request again is
// answered as before, and the hold ends in the redemption or is let go.
TEST(vd_register, a_note_is_held_for_one_receipt_and_redeemed_or_let_go) {
    SetupServer vd;
    {
        auto store = SqliteValueDocumentStore::open(vd.paths().values_db_path).value();
        ASSERT_TRUE(store.issue(ValueDocumentType::Credit, 10000, "2026-12-16T10:00:00", {}, {}));
        ASSERT_TRUE(store.issue(ValueDocumentType::Credit, 500, "2026-12-16T10:00:00", {}, {}));
    }
    const std::string note1 = document("credit", 1, 10000);
    const std::string held = R"(409 {"error":"Tillgodokvittot används just nu i kassa 1 (kvitto 5) - vänta tills det )"
                             R"(köpet är klart"})";
    const std::string redeemed =
        document("credit", 1, 10000, {R"(redeemed_at:"2026-12-17T09:00:00")", "redeemed_on_receipt:5"});
    run_rows(vd, {
        {"POST", "/vd/reserve", R"({"type":"credit","number":1,"till":"1","receipt_number":5})", "200 " + note1},
        {"POST", "/vd/reserve", R"({"type":"credit","number":1,"till":"1","receipt_number":5})", "200 " + note1},
        {"POST", "/vd/reserve", R"({"type":"credit","number":1,"till":"2","receipt_number":5})", held},
        // A till that does not hold notes first is kept off it too.
        {"POST", "/vd/redeem", R"({"redeemed_at":"2026-12-17T09:00:00","type":"credit","number":1})", held},
        {"POST", "/vd/redeem",
         R"({"redeemed_at":"2026-12-17T09:00:00","type":"credit","number":1,"redeemed_on_receipt":5,"till":"1"})",
         "200 " + redeemed},
        {"POST", "/vd/redeem",
         R"({"redeemed_at":"2026-12-17T09:00:05","type":"credit","number":1,"redeemed_on_receipt":5,"till":"1"})",
         "200 " + redeemed},
        {"POST", "/vd/reserve", R"({"type":"credit","number":2,"till":"2","receipt_number":9})",
         "200 " + document("credit", 2, 500)},
        {"POST", "/vd/release", R"({"type":"credit","number":2,"till":"2","receipt_number":9})", R"(200 {"ok":true})"},
        {"POST", "/vd/release", R"({"type":"credit","number":2,"till":"2","receipt_number":9})", R"(200 {"ok":true})"},
        {"POST", "/vd/reserve", R"({"type":"credit","number":2,"till":"3","receipt_number":1})",
         "200 " + document("credit", 2, 500)},
        // A hold lapses by no clock: its receipt may have been signed.
        {"POST", "/vd/reserve", R"({"type":"credit","number":2,"till":"1","receipt_number":6})",
         R"(409 {"error":"Tillgodokvittot används just nu i kassa 3 (kvitto 1) - vänta tills det köpet är klart"})"},
        {"POST", "/vd/release", R"({"type":"credit","number":2,"till":"3","receipt_number":1})", R"(200 {"ok":true})"},
        {"POST", "/vd/reserve", R"({"type":"credit","number":2,"till":"1","receipt_number":6})",
         "200 " + document("credit", 2, 500)},
        {"POST", "/vd/reserve", R"({"type":"credit","number":2,"receipt_number":6})",
         R"(400 {"error":"kassa saknas"})"},
        {"POST", "/vd/reserve", R"({"type":"credit","number":2,"till":"","receipt_number":6})",
         R"(400 {"error":"kassa saknas"})"},
        {"POST", "/vd/release", R"({"type":"credit","number":2,"till":"1"})", R"(400 {"error":"kvittonummer saknas"})"},
        {"POST", "/vd/reserve", R"({"number":2,"till":"1","receipt_number":6})",
         R"(400 {"error":"okänd typ av värdehandling"})"},
        {"POST", "/vd/redeem", R"({"redeemed_at":"t","type":"credit","number":2,"till":"1"})",
         R"(400 {"error":"kvittonummer saknas"})"},
    });
}

// The register's refusal of a designation another till holds.
std::string designation_taken(std::string_view designation) {
    return fmt::format(
        R"(409 {{"error":"Kassabeteckningen \"{}\" används redan av en annan kassa i tillgodoregistret - ge )"
        R"x(varje kassa en egen beteckning (\"posId\" i config/company_info.json)"}})x",
        designation);
}

// Two tills that present one designation are two tills all the same: the
// register refuses the second one's designation, named, with where to change
// it, and never takes its request for the first one's asked again. A copy of
// a till's data folder is the second till: the designation stays with the
// till that held it first, and that till keeps paying with its notes.
TEST(vd_register, a_designation_belongs_to_one_till) {
    SetupServer vd;
    ASSERT_TRUE(SqliteValueDocumentStore::open(vd.paths().values_db_path)
                    .value()
                    .issue(ValueDocumentType::Credit, 10000, "2026-12-16T10:00:00", std::nullopt, std::nullopt));
    const std::string taken = designation_taken("Kassa 1");
    const std::string note1 = document("credit", 1, 10000);
    run_rows(vd, {
        {"POST", "/vd/till", R"({"till":"Kassa 1","till_id":"a1"})", R"(200 {"ok":true})"},
        {"POST", "/vd/till", R"({"till":"Kassa 1","till_id":"a1","replaces":null})", R"(200 {"ok":true})"},
        {"POST", "/vd/till", R"({"till":"Kassa 1","till_id":"b1"})", taken},
        {"POST", "/vd/reserve", R"({"type":"credit","number":1,"till":"Kassa 1","receipt_number":5,"till_id":"a1"})",
         "200 " + note1},
        // The same designation and receipt number from the other till: refused, not taken for a repeat.
        {"POST", "/vd/reserve", R"({"type":"credit","number":1,"till":"Kassa 1","receipt_number":5,"till_id":"b1"})",
         taken},
        {"POST", "/vd/till", R"({"till":"Kassa 1"})", R"(400 {"error":"kassa saknas"})"},
        // A copy of a1's folder, which names a1 as where it came from, is refused all the same.
        {"POST", "/vd/till", R"({"till":"Kassa 1","till_id":"c1","replaces":"a1"})", taken},
        {"POST", "/vd/till", R"({"till":"Kassa 1","till_id":"a1"})", R"(200 {"ok":true})"},
        {"POST", "/vd/redeem",
         R"({"redeemed_at":"2026-12-17T09:00:00","type":"credit","number":1,"redeemed_on_receipt":5,"till":"Kassa 1",)"
         R"("till_id":"a1"})",
         "200 " + document("credit", 1, 10000, {R"(redeemed_at:"2026-12-17T09:00:00")", "redeemed_on_receipt:5"})},
        // The copy asking for the spent note hears of its designation, not of the note.
        {"POST", "/vd/reserve", R"({"type":"credit","number":1,"till":"Kassa 1","receipt_number":1,"till_id":"c1"})",
         taken},
    });
}

// A designation is free again once its till goes by another one, and the
// operator moves a designation to the till named by its identity (the "id"
// of its till_identity.json); the till that had it is then the one refused.
TEST(vd_register, a_designation_given_up_is_free_and_the_operator_moves_one) {
    SetupServer vd;
    const std::string taken = designation_taken("Kassa 1");
    const std::string ok = R"(200 {"ok":true})";
    run_rows(vd, {
        {"POST", "/vd/till", R"({"till":"Kassa 1","till_id":"a1"})", ok},
        {"POST", "/vd/till", R"({"till":"Kassa 2","till_id":"b1"})", ok},
        // b1 renamed: "Kassa 2" is another till's to take.
        {"POST", "/vd/till", R"({"till":"Kassa 3","till_id":"b1"})", ok},
        {"POST", "/vd/till", R"({"till":"Kassa 2","till_id":"c1"})", ok},
        {"POST", "/vd/till", R"({"till":"Kassa 2","till_id":"b1"})",
         designation_taken("Kassa 2")},
        // The operator gives "Kassa 1" to c1, which gives up "Kassa 2".
        {"POST", "/vd/till/move", R"({"till":"Kassa 1","till_id":"c1"})", ok},
        {"POST", "/vd/till", R"({"till":"Kassa 1","till_id":"c1"})", ok},
        {"POST", "/vd/till", R"({"till":"Kassa 1","till_id":"a1"})", taken},
        {"POST", "/vd/till", R"({"till":"Kassa 2","till_id":"b1"})", ok},
        {"POST", "/vd/till/move", R"({"till":"Kassa 1"})", R"(400 {"error":"kassa saknas"})"},
        {"POST", "/vd/till/move", R"({"till":"","till_id":"c1"})", R"(400 {"error":"kassa saknas"})"},
        {"POST", "/vd/till/move", R"({"till":"Kassa 1","till_id":""})", R"(400 {"error":"kassa saknas"})"},
    });
    const auto rows = testing_support::run_command("sqlite3 " + vd.paths().values_db_path.string() +
                                                   " \"select designation, till_id from value_document_tills "
                                                   "order by designation\"");
    EXPECT_EQ(rows.output, "Kassa 1|c1\nKassa 2|b1\n");
}

// No amount beyond 10^10 öre enters the register, and a sum of amounts
// that does not fit (rows written past the register) is an error on both
// pages, never a total of 0.
TEST(vd_register, amounts_beyond_the_cap_are_refused_and_sums_never_read_zero) {
    SetupServer vd;
    run_rows(vd, {
        {"POST", "/vd/issue", R"({"amount_minor":10000000000,"issued_at":"2026-12-16T10:00:00","type":"bonus"})",
         "200 " + document("bonus", 1, 0, {"amount_minor:10000000000"})},
        {"POST", "/vd/issue", R"({"amount_minor":10000000001,"issued_at":"t","type":"bonus"})",
         R"(400 {"error":"beloppet får vara högst 10000000000 öre"})"},
        {"POST", "/vd/issue", R"({"amount_minor":9223372036854775807,"issued_at":"t","type":"bonus"})",
         R"(400 {"error":"beloppet får vara högst 10000000000 öre"})"},
        {"GET", "/vd/outstanding/bonus", "", R"(200 {"total_minor":10000000000})"},
    });
    testing_support::run_command("sqlite3 " + vd.paths().values_db_path.string() +
                                 " \"insert into value_documents (doc_type, number, amount_minor, issued_at) values "
                                 "('bonus', 7, 9223372036854775807, 'x')\"");
    EXPECT_EQ(vd.ask("GET", "/vd/outstanding/bonus"), R"(409 {"error":"integer overflow"})");
    const std::string page = vd.ask("GET", "/value_documents");
    EXPECT_NE(page.find(R"("outstanding_minor":{"credit":0,"gift_card":0,"bonus":null},)"
                        R"("outstanding_errors":{"bonus":"integer overflow"}})"),
              std::string::npos)
        << page;
}

}  // namespace
