#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "src/sqlite.hpp"
#include "src/value_document_http.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/value_document_kinds.hpp"

namespace {

using namespace tovarn::value_document;
using testing_support::HttpTestServer;
using testing_support::ScriptedAnswer;
using tovarn::value_document_http::HttpValueDocumentStore;
using tovarn::value_document_http::sends_key_in_clear;
using Refused = ValueDocumentVerification::Refused;
using Valid = ValueDocumentVerification::Valid;

using testing_support::kCredit;
using testing_support::kGiftCard;

constexpr const char* kDocument =
    R"({"type":"gift_card","number":12,"amount_minor":50000,"issued_at":"2026-12-16T10:00:00",)"
    R"("issued_on_receipt":3,"redeemed_at":null,"redeemed_on_receipt":null,"replaces_number":null,)"
    R"("valid_until":null,"voided":false})";

HttpValueDocumentStore store(const std::string& endpoint, const std::string& key = "k") {
    return HttpValueDocumentStore::new_(endpoint, key).value();
}

std::vector<std::string> requests(const HttpTestServer& server) {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
        out.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body));
    }
    return out;
}

// Every operation once, with what it sends.
TEST(value_document_http, each_operation_is_one_request_with_the_bearer_key) {
    for (const char* suffix : {"", "/", "//"}) {
        HttpTestServer server;
        server.answer_with([](const testing_support::ReceivedRequest& r) {
            if (r.target == "/X/vd/list/all" || r.target == "/X/vd/list/credit") return ScriptedAnswer(200, R"({"documents":[]})");
            if (r.target == "/X/vd/outstanding/credit") return ScriptedAnswer(200, R"({"total_minor":1290})");
            if (r.target == "/X/vd/verify_qr" || r.target == "/X/vd/verify_manual") {
                return ScriptedAnswer(200, R"({"ok":{"type":"credit","number":7,"amount_minor":100}})");
            }
            if (r.target == "/X/vd/codes") return ScriptedAnswer(200, R"({"qr":"Q","manual":"7 0343"})");
            if (r.target == "/X/vd/void") return ScriptedAnswer(200, R"({"ok":true})");
            return ScriptedAnswer(200, kDocument);
        });
        auto s = store(server.base_url() + "/X" + suffix, " k \t");
        EXPECT_EQ(s.endpoint(), server.base_url() + "/X");
        ASSERT_TRUE(s.find(kGiftCard, 12).value());
        ASSERT_TRUE(s.issue(kCredit, 100, "2026-12-16T10:00:00", std::nullopt, 4));
        ASSERT_TRUE(s.redeem(kCredit, 7, "2026-12-17T09:00:00", 8));
        ASSERT_TRUE(s.void_(kCredit, 7));
        ASSERT_TRUE(s.list(std::nullopt).value().empty());
        ASSERT_TRUE(s.list(kCredit).value().empty());
        EXPECT_EQ(s.outstanding_total_minor(kCredit).value(), 1290);
        EXPECT_EQ(s.verify_qr("{\"t\":\"cr\xff\"}").value(), (ValueDocumentVerification{Valid{kCredit, 7, 100}}));
        EXPECT_EQ(s.verify_manual(kCredit, 100, " 7 0343").value(), (ValueDocumentVerification{Valid{kCredit, 7, 100}}));
        ValueDocument d;
        d.number = 7;
        EXPECT_EQ(s.print_codes(d).value(), (DocumentCodes{"Q", "7 0343"}));
        EXPECT_EQ(s.signing_key().error().message, "signeringsnyckeln finns bara på huvudkassan");
        EXPECT_TRUE(s.is_enabled());

        EXPECT_EQ(requests(server),
                  (std::vector<std::string>{
                      "GET /X/vd/gift_card/12",
                      R"(POST /X/vd/issue {"type":"credit","amount_minor":100,"issued_at":"2026-12-16T10:00:00","issued_on_receipt":null,"replaces_number":4})",
                      R"(POST /X/vd/redeem {"type":"credit","number":7,"redeemed_at":"2026-12-17T09:00:00","redeemed_on_receipt":8})",
                      R"(POST /X/vd/void {"type":"credit","number":7})",
                      "GET /X/vd/list/all",
                      "GET /X/vd/list/credit",
                      "GET /X/vd/outstanding/credit",
                      "POST /X/vd/verify_qr {\"scanned\":\"{\\\"t\\\":\\\"cr\xEF\xBF\xBD\\\"}\"}",
                      R"(POST /X/vd/verify_manual {"type":"credit","amount_minor":100,"code":" 7 0343"})",
                      R"(POST /X/vd/codes {"type":"credit","number":7})",
                  }))
            << suffix;
        for (const auto& r : server.requests()) {
            EXPECT_EQ(r.header("Authorization"), "Bearer k");
            EXPECT_EQ(r.header("Expect"), "");
            if (r.method == "POST") {
                EXPECT_EQ(r.header("Content-Type"), "application/json");
            }
        }
    }
}

TEST(value_document_http, a_404_means_its_own_thing_per_operation) {
    HttpTestServer server;
    server.answer(ScriptedAnswer(404, "<html>not json</html>", "text/html"));
    auto s = store(server.base_url());
    ValueDocument d;
    EXPECT_EQ(s.find(kCredit, 99).value(), std::nullopt);
    const std::pair<std::string, std::string> cases[] = {
        {s.issue(kCredit, 1, "t", std::nullopt, std::nullopt).error().message, "värdehandlingen finns inte"},
        {s.redeem(kCredit, 99, "t", std::nullopt).error().message, "värdehandlingen finns inte"},
        {s.void_(kCredit, 99).error().message, "värdehandlingen finns inte"},
        {s.print_codes(d).error().message, "värdehandlingen finns inte"},
        {s.list(std::nullopt).error().message, "tillgodoregistret saknar listning"},
        {s.outstanding_total_minor(kCredit).error().message, "tillgodoregistret saknar saldo"},
        {s.verify_qr("x").error().message, "tillgodoregistret saknar kontrolltjänst"},
        {s.verify_manual(kCredit, 1, "x").error().message, "tillgodoregistret saknar kontrolltjänst"},
    };
    for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

TEST(value_document_http, answers_that_are_refusals_or_faults) {
    const std::string invalid = "ogiltigt svar från tillgodoregistret";
    const std::string key_refused = "huvudkassan godtog inte kassanyckeln (\"key\" under \"value_documents\")";
    const struct {
        ScriptedAnswer answer;
        std::string error;  // of redeem; a trailing '*' matches any rest
    } cases[] = {
        {ScriptedAnswer(409, R"({"error":"TILLGODOKVITTO 1 är makulerad"})"), "TILLGODOKVITTO 1 är makulerad"},
        {ScriptedAnswer(500, R"({"error":"x"})"), "x"},
        {ScriptedAnswer(500, R"({"error":""})"), ""},
        {ScriptedAnswer(500, R"({})"), "okänt fel från tillgodoregistret"},
        {ScriptedAnswer(500, R"({"error":5})"), "okänt fel från tillgodoregistret"},
        {ScriptedAnswer(502, "<html>Bad Gateway</html>", "text/html"), invalid + ": *"},
        {ScriptedAnswer(200, "", "application/json"), invalid + ": *"},
        {ScriptedAnswer(403, R"({"error":"nej"})"), key_refused},
        {ScriptedAnswer(403, "nej", "text/plain"), invalid + ": *"},
        {ScriptedAnswer(401, "Unauthorized", "text/plain"), key_refused},
        {ScriptedAnswer(200, R"({"type":"credit","number":1.5,"amount_minor":1})"), "nummer saknas"},
    };
    for (const auto& c : cases) {
        HttpTestServer server;
        server.answer(c.answer);
        auto s = store(server.base_url());
        const std::string got = s.redeem(kCredit, 1, "t", std::nullopt).error().message;
        if (c.error.ends_with('*')) {
            EXPECT_TRUE(got.starts_with(c.error.substr(0, c.error.size() - 1)) && got.size() > c.error.size())
                << got << " for " << c.answer.body;
        } else {
            EXPECT_EQ(got, c.error) << c.answer.body;
        }
    }
}

TEST(value_document_http, answers_of_the_wrong_shape) {
    const std::string invalid = "ogiltigt svar från tillgodoregistret";
    HttpTestServer server;
    auto s = store(server.base_url());

    server.answer(ScriptedAnswer(200, R"({"refused":"ingen värdehandling","ok":{}})"));
    EXPECT_EQ(s.verify_qr("x").value(), (ValueDocumentVerification{Refused{"ingen värdehandling"}}));
    for (const char* body : {R"({"ok":{}})", R"({"ok":{"type":"credit","number":1}})",
                             R"({"ok":{"type":"x","number":1,"amount_minor":1}})", R"({"refused":1})", "[]"}) {
        server.answer(ScriptedAnswer(200, body));
        EXPECT_EQ(s.verify_manual(kCredit, 1, "x").error().message, invalid) << body;
    }

    for (const char* body : {R"({})", R"({"documents":{}})", "[]"}) {
        server.answer(ScriptedAnswer(200, body));
        EXPECT_EQ(s.list(std::nullopt).error().message, "tillgodoregistret svarade utan \"documents\"") << body;
    }
    server.answer(ScriptedAnswer(200, std::string(R"({"documents":[)") + kDocument + R"(,{"type":"x"}]})"));
    EXPECT_EQ(s.list(std::nullopt).error().message, "okänd typ av värdehandling");
    server.answer(ScriptedAnswer(200, std::string(R"({"documents":[)") + kDocument + "]}"));
    ASSERT_EQ(s.list(std::nullopt).value().size(), 1u);
    EXPECT_EQ(s.list(std::nullopt).value()[0].amount_minor, 50000);

    for (const char* body : {R"({"total_minor":1.5})", R"({"total_minor":"5"})", R"({})"}) {
        server.answer(ScriptedAnswer(200, body));
        EXPECT_EQ(s.outstanding_total_minor(kCredit).error().message, invalid) << body;
    }
    server.answer(ScriptedAnswer(200, R"({"qr":"Q"})"));
    EXPECT_EQ(s.print_codes(ValueDocument{}).error().message, invalid);
}

TEST(value_document_http, a_register_that_does_not_answer) {
    const std::string closed = "http://127.0.0.1:" + std::to_string(testing_support::unused_loopback_port());
    auto nobody = store(closed + "//");
    const std::string prefix = "tillgodoregistret på " + closed + " svarar inte: ";
    for (const std::string& got : {nobody.find(kCredit, 1).error().message, nobody.list(std::nullopt).error().message}) {
        EXPECT_TRUE(got.starts_with(prefix) && got.size() > prefix.size()) << got;
    }

    HttpTestServer server;
    server.answer(ScriptedAnswer::silence());
    auto silent = store(server.base_url(), "s3cret-42");
    const std::string got = silent.issue(kCredit, 1, "t", std::nullopt, std::nullopt).error().message;
    EXPECT_TRUE(got.starts_with("tillgodoregistret på " + server.base_url() + " svarar inte: ")) << got;
    EXPECT_EQ(got.find("s3cret-42"), std::string::npos);

    // A key that would break the header is refused before anything is sent,
    // without showing it.
    auto broken = store(server.base_url(), "a\nb-s3cret");
    const std::string refused = broken.find(kCredit, 1).error().message;
    EXPECT_EQ(refused.find("s3cret"), std::string::npos) << refused;
}

TEST(value_document_http, only_plain_http_to_another_machine_sends_the_key_in_clear) {
    const std::pair<const char*, bool> cases[] = {
        {"http://192.0.2.1:8092", true},     {"http://kassa1.local:8092/", true}, {"http://127.0.0.1:8092", false},
        {"http://127.4.5.6", false},         {"http://localhost:8092", false},    {"http://LOCALHOST", false},
        {"http://[::1]:8092", false},        {"http://[2001:db8::1]:80", true},   {"https://192.0.2.1:8092", false},
        {"http://127.0.0.1.evil.example", true}, {"http://", true},
    };
    for (const auto& [endpoint, clear] : cases) EXPECT_EQ(sends_key_in_clear(endpoint), clear) << endpoint;
}

// A till's hold, redemption and release go out with the till and receipt they
// are for; a register slower than its lock wait is waited for, and an answer
// lost on the way is settled by asking once more, not taken for a refusal.
TEST(value_document_http, a_change_whose_answer_is_lost_is_asked_again) {
    static_assert(HttpValueDocumentStore::kChangeTimeout > tovarn::sqlite::kBusyTimeout);
    HttpTestServer server(testing_support::Connections::ThreadEach);
    std::atomic<int> asked{0};
    server.answer_with([&](const testing_support::ReceivedRequest& r) {
        if (r.target == "/vd/release") return ScriptedAnswer(200, R"({"ok":true})");
        // The first reservation is done but its answer never arrives.
        if (r.target == "/vd/reserve" && asked++ == 0) return ScriptedAnswer::silence();
        return ScriptedAnswer(200, kDocument);
    });
    auto s = store(server.base_url());
    const Claim claim{"2", 17, "c0ffee"};
    const auto held = s.reserve(kGiftCard, 12, claim);
    ASSERT_TRUE(held) << held.error().message;
    ASSERT_TRUE(s.redeem_reserved(kGiftCard, 12, claim, "2026-12-17T09:00:00"));
    ASSERT_TRUE(s.release(kGiftCard, 12, claim));
    const std::string reserve =
        R"(POST /vd/reserve {"type":"gift_card","number":12,"till":"2","receipt_number":17,"till_id":"c0ffee"})";
    EXPECT_EQ(requests(server),
              (std::vector<std::string>{
                  reserve, reserve,
                  R"(POST /vd/redeem {"type":"gift_card","number":12,"redeemed_at":"2026-12-17T09:00:00",)"
                  R"("redeemed_on_receipt":17,"till":"2","till_id":"c0ffee"})",
                  R"(POST /vd/release {"type":"gift_card","number":12,"till":"2","receipt_number":17,)"
                  R"("till_id":"c0ffee"})"}));
}

// A refusal is the register's last word; a register that could not do the
// work, or did not answer, may be asked again later.
TEST(value_document_http, refusals_and_silence_are_told_apart) {
    HttpTestServer server;
    server.answer_with([](const testing_support::ReceivedRequest& r) {
        if (r.body.find(R"("number":1,)") != std::string::npos) return ScriptedAnswer(409, R"({"error":"nej"})");
        return ScriptedAnswer(503, R"({"error":"database is locked"})");
    });
    auto s = store(server.base_url());
    const auto refused = s.redeem_reserved(kCredit, 1, Claim{"1", 1, "t1"}, "t");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "nej");
    EXPECT_FALSE(refused.error().unanswered);
    const auto busy = s.redeem_reserved(kCredit, 2, Claim{"1", 1, "t1"}, "t");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message, "database is locked");
    EXPECT_TRUE(busy.error().unanswered);
    auto gone = store("http://127.0.0.1:" + std::to_string(testing_support::unused_loopback_port()));
    const auto silent = gone.release(kCredit, 2, Claim{"1", 1, "t1"});
    ASSERT_FALSE(silent);
    EXPECT_TRUE(silent.error().unanswered);
}

}  // namespace
