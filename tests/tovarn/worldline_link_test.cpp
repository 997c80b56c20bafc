#include "src/worldline.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/samport_terminal_fake.hpp"

namespace {

using namespace std::chrono_literals;
using tovarn::card_payment::CardAuthorization;
using tovarn::worldline::WorldlineProcessor;
using testing_support::SamportTerminalFake;
using testing_support::TerminalAnswer;
using testing_support::TerminalSignature;
using Json = nlohmann::json;

// 2026-03-01 00:00:00 UTC and 42 ns, "18988e8f6b2f002a" in hexadecimal.
const auto kWall = std::chrono::system_clock::time_point(
    std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::sys_days(std::chrono::year(2026) / 3 / 1).time_since_epoch() + 42ns));
constexpr std::string_view kT = "18988e8f6b2f002a";

// Time that passes only when the link sleeps.
struct FakeTime {
    std::chrono::steady_clock::time_point now{};
    std::chrono::system_clock::time_point wall = kWall;
    std::vector<std::chrono::milliseconds> sleeps;

    tovarn::worldline::Timing timing() {
        return {[this](std::chrono::milliseconds pause) {
                    sleeps.push_back(pause);
                    now += pause;
                },
                [this] { return now; }, [this] { return wall; }};
    }
};

class worldline_link : public ::testing::Test {
  protected:
    SamportTerminalFake terminal{"ik", "hemlig"};
    FakeTime time;

    WorldlineProcessor processor(std::uint32_t sequence = 0) {
        auto client = samport::SamportClient::new_({terminal.url(), "ik", "hemlig"}, samport::Clock(), 1s);
        EXPECT_TRUE(client) << client.error();
        return WorldlineProcessor(std::move(client).value(), time.timing(), sequence);
    }

    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : terminal.requests()) out.push_back(r.method + " " + r.target);
        return out;
    }
};

TerminalAnswer unsigned_answer(int status, std::string body) {
    return TerminalAnswer{status, std::move(body), TerminalSignature::Absent};
}

const std::string kApproved =
    R"({"transactionOutcome":"Approved","receiptNumber":"R-17","receipt":{"customer":{"plain":"a\r\nb\n"}}})";

// After a stop in the middle of a purchase the till asks what the terminal
// last did; its answer is shown to the operator as it stands.
TEST_F(worldline_link, the_latest_purchase_is_read_back_for_the_operator) {
    struct Case {
        const char* name;
        TerminalAnswer latest;
        bool told;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"approved",
         {200, R"({"transactionOutcome":"Approved","receiptNumber":"R-17","amounts":{"base":4500}})"},
         true,
         "godkänt 45,00, kvitto R-17"},
        {"declined", {200, R"({"transactionOutcome":"Declined","outcomeDescription":"Nekad"})"}, true,
         "kortköpet nekades (Nekad)"},
        {"none kept", {404, R"({"error":"none"})"}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        terminal.answer_route("GET /Payments/latest", {c.latest});
        const auto said = processor().last_purchase();
        EXPECT_EQ(static_cast<bool>(said), c.told) << (said ? *said : said.error());
        if (said) {
            EXPECT_EQ(*said, c.said);
        }
    }
}

TEST_F(worldline_link, a_purchase_is_started_then_polled_each_second_to_its_outcome) {
    terminal.answer_route("POST /PaymentsAsync", {{200, "{}"}});
    terminal.answer_route("GET /PaymentsAsync/*/status", {{204, ""}, {204, ""}, {200, kApproved}});
    terminal.answer_route("POST /ReversalsAsync", {{200, "{}"}});
    terminal.answer_route("GET /ReversalsAsync/*/status", {{200, R"({"transactionOutcome":"Approved"})"}});
    auto link = processor();

    const auto charged = link.charge(12345);
    ASSERT_TRUE(charged) << charged.error();
    EXPECT_EQ(*charged, (CardAuthorization{"R-17", {"a", "b"}}));
    const std::string id = "ecr-" + std::string(kT) + "-1";
    EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/v2/PaymentsAsync",
                                                   "GET /api/v2/PaymentsAsync/" + id + "/status",
                                                   "GET /api/v2/PaymentsAsync/" + id + "/status",
                                                   "GET /api/v2/PaymentsAsync/" + id + "/status"}));
    EXPECT_EQ(terminal.requests()[0].body,
              R"({"operationId":")" + id + R"(","amounts":{"base":12345,"currencySymbol":"SEK"},"customData":")" + id +
                  R"(","printReceipt":false,"receiptWidth":42})");
    EXPECT_EQ(time.sleeps, (std::vector<std::chrono::milliseconds>{1s, 1s, 1s}));

    ASSERT_TRUE(link.void_("R-17"));
    const auto requests = terminal.requests();
    ASSERT_EQ(requests.size(), 6u);
    const std::string reversal = "ecr-" + std::string(kT) + "-2";
    EXPECT_EQ(requests[4].target, "/api/v2/ReversalsAsync");
    EXPECT_EQ(requests[4].body, R"({"operationId":")" + reversal + R"(","receiptNumber":"R-17","customData":")" +
                                    reversal + R"(","printReceipt":false,"receiptWidth":42})");
    EXPECT_EQ(requests[5].target, "/api/v2/ReversalsAsync/" + reversal + "/status");
    for (const auto& r : requests) EXPECT_TRUE(r.hash_accepted);
}

TEST_F(worldline_link, operation_ids_wrap_the_sequence_and_never_go_before_1970) {
    terminal.answer_route("GET /PaymentsAsync/*/status", {{200, kApproved}});
    auto link = processor(0xFFFFFFFF);
    ASSERT_TRUE(link.charge(1));
    time.wall = std::chrono::system_clock::time_point(-1h);
    ASSERT_TRUE(link.charge(1));
    const auto requests = terminal.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(Json::parse(requests[0].body)["operationId"], "ecr-" + std::string(kT) + "-0");
    EXPECT_EQ(Json::parse(requests[2].body)["operationId"], "ecr-0-1");
}

TEST_F(worldline_link, refusals_before_anything_is_sent) {
    auto link = processor();
    for (const std::int64_t amount : {0, -5}) {
        const auto refused = link.charge(amount);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "kortköp kräver ett belopp större än noll");
    }
    const auto no_reference = link.void_("");
    ASSERT_FALSE(no_reference);
    EXPECT_EQ(no_reference.error(), "kan inte annullera: kvittonummer saknas");
    EXPECT_EQ(link.terminal_report(tovarn::card_payment::TerminalReportKind::X).error(),
              tovarn::card_payment::CardPaymentProcessor::kNoReports);
    EXPECT_TRUE(link.day_end());
    EXPECT_TRUE(terminal.requests().empty());
    EXPECT_TRUE(time.sleeps.empty());
}

TEST_F(worldline_link, how_a_purchase_ends_when_the_terminal_does_not_say_yes) {
    const std::string unknown = " - köpets utfall är OKÄNT, kontrollera terminalen";
    const std::string lost =
        "kortterminalen har tappat köpet (omstart?) och det senaste köpet är inte vårt - utfallet är OKÄNT, "
        "kontrollera terminalen";
    const std::string unverified = "kortterminalens svar kunde inte verifieras (Server-Authorization)";
    const std::vector<TerminalAnswer> nine_errors(9, unsigned_answer(200, kApproved));
    const auto then = [](std::vector<TerminalAnswer> a, const std::vector<TerminalAnswer>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const TerminalAnswer ours{200, R"({"customData":"{operationId}","transactionOutcome":"Approved","receiptNumber":"L1"})"};
    const struct {
        std::string name;
        TerminalAnswer start;
        std::vector<TerminalAnswer> polls;
        std::vector<TerminalAnswer> latest;
        std::variant<CardAuthorization, std::string> outcome;
    } cases[] = {
        {"start refused", {500, R"({"errors":["x"]})"}, {}, {}, "kortterminalen startade inte (500): x"},
        {"start unsigned", unsigned_answer(200, "{}"), {}, {}, unverified},
        {"signed 503", {200, "{}"}, {{503, R"({"description":"busy"})"}}, {}, "oväntat svar från kortterminalen (503): busy"},
        {"nine errors, then 204 resets",
         {200, "{}"},
         then(then(nine_errors, {{204, ""}}), then(nine_errors, {{200, kApproved}})),
         {},
         CardAuthorization{"R-17", {"a", "b"}}},
        {"ten errors in a row", {200, "{}"}, then(nine_errors, {unsigned_answer(200, kApproved)}), {}, unverified + unknown},
        {"lost, latest is ours", {200, "{}"}, {{404, ""}}, {ours}, CardAuthorization{"L1", {}}},
        {"lost, latest is not ours", {200, "{}"}, {{404, ""}}, {{200, R"({"customData":"ecr-1-1","transactionOutcome":"Approved"})"}}, lost},
        {"lost, latest without customData", {200, "{}"}, {{404, ""}}, {{200, R"({"transactionOutcome":"Approved"})"}}, lost},
        {"lost, latest refused", {200, "{}"}, {{404, ""}}, {{503, "{}"}}, lost},
        {"lost, latest unsigned", {200, "{}"}, {{404, ""}}, {unsigned_answer(200, "{}")}, unverified},
        {"final answer not JSON", {200, "{}"}, {{200, "done"}}, {}, R"(oväntat svar från kortterminalen: "")"},
        {"declined", {200, "{}"}, {{200, R"({"transactionOutcome":"Declined","outcomeDescription":"UserCancel"})"}}, {},
         "kortköpet nekades (kunden avbröt)"},
    };
    for (const auto& c : cases) {
        SamportTerminalFake fresh("ik", "hemlig");
        fresh.answer_route("POST /PaymentsAsync", {c.start});
        fresh.answer_route("GET /PaymentsAsync/*/status", c.polls);
        fresh.answer_route("GET /Payments/latest", c.latest);
        auto client = samport::SamportClient::new_({fresh.url(), "ik", "hemlig"}, samport::Clock(), 1s);
        ASSERT_TRUE(client);
        WorldlineProcessor link(std::move(client).value(), time.timing());
        const auto charged = link.charge(100);
        if (const auto* approved = std::get_if<CardAuthorization>(&c.outcome)) {
            ASSERT_TRUE(charged) << c.name << ": " << charged.error();
            EXPECT_EQ(*charged, *approved) << c.name;
        } else {
            ASSERT_FALSE(charged) << c.name;
            EXPECT_EQ(charged.error(), std::get<std::string>(c.outcome)) << c.name;
        }
    }
}

TEST_F(worldline_link, a_terminal_that_stays_busy_runs_out_the_five_minutes) {
    terminal.answer_route("GET /PaymentsAsync/*/status", {{204, ""}});
    auto link = processor();
    const auto charged = link.charge(100);
    ASSERT_FALSE(charged);
    EXPECT_EQ(charged.error(), "kortterminalen svarade inte i tid - köpets utfall är OKÄNT, kontrollera terminalen");
    const std::size_t polls = terminal.requests().size() - 1;
    EXPECT_GE(polls, 300u);
    EXPECT_LE(polls, 301u);
    EXPECT_EQ(time.sleeps.size(), polls);
}

TEST_F(worldline_link, a_reversal_that_does_not_go_through) {
    terminal.answer_route("GET /ReversalsAsync/*/status",
                          {{200, R"({"transactionOutcome":"Declined"})"},
                           {200, R"({"transactionOutcome":"Declined","outcomeDescription":"CardError"})"}});
    auto link = processor();
    EXPECT_EQ(link.void_("R-1").error(), "annulleringen gick inte igenom (okänt)");
    EXPECT_EQ(link.void_("R-1").error(), "annulleringen gick inte igenom (kortfel)");
}

TEST(worldline_link_answers, payment_results) {
    const struct {
        std::string answer;
        std::variant<CardAuthorization, std::string> outcome;
    } cases[] = {
        {kApproved, CardAuthorization{"R-17", {"a", "b"}}},
        {R"({"transactionOutcome":"Approved"})", CardAuthorization{"", {}}},
        {R"({"transactionOutcome":"Approved","receiptNumber":7,"receipt":{"customer":{"plain":""}}})",
         CardAuthorization{"", {}}},
        {R"({"transactionOutcome":"Approved","receipt":{"customer":{"plain":"x\n\ny"}}})",
         CardAuthorization{"", {"x", "", "y"}}},
        {R"({"transactionOutcome":"Approved","receipt":{"customer":[1]}})", CardAuthorization{"", {}}},
        {R"({"transactionOutcome":"Declined","outcomeDescription":"UserCancel"})", "kortköpet nekades (kunden avbröt)"},
        {R"({"transactionOutcome":"Declined"})", "kortköpet nekades (None)"},
        {R"({"transactionOutcome":"Declined","outcomeDescription":"Odd"})", "kortköpet nekades (Odd)"},
        {R"({"transactionOutcome":"Cancelled","outcomeDescription":"Aborted"})", "kortköpet avbröts (avbrutet)"},
        {R"({"transactionOutcome":"Pending \"x\""})", R"(oväntat svar från kortterminalen: "Pending \"x\"")"},
        {R"({"transactionOutcome":1})", R"(oväntat svar från kortterminalen: "")"},
        {"null", R"(oväntat svar från kortterminalen: "")"},
    };
    for (const auto& c : cases) {
        const auto result = tovarn::worldline::payment_result(Json::parse(c.answer));
        if (const auto* approved = std::get_if<CardAuthorization>(&c.outcome)) {
            ASSERT_TRUE(result) << c.answer << ": " << result.error();
            EXPECT_EQ(*result, *approved) << c.answer;
        } else {
            ASSERT_FALSE(result) << c.answer;
            EXPECT_EQ(result.error(), std::get<std::string>(c.outcome));
        }
    }
}

TEST(worldline_link_answers, descriptions_in_swedish) {
    const std::pair<std::string, std::string> rows[] = {
        {"Aborted", "avbrutet"},
        {"CardError", "kortfel"},
        {"UserCancel", "kunden avbröt"},
        {"UserTimeout", "tiden gick ut"},
        {"HostRefusal", "banken nekade"},
        {"AmountTooHigh", "beloppet är för högt"},
        {"CardNotSupported", "kortet stöds inte"},
        {"NoMorePinAttempts", "för många PIN-försök"},
        {"CommunicationError", "kommunikationsfel"},
        {"usercancel", "usercancel"},
        {"", ""},
    };
    for (const auto& [description, text] : rows) EXPECT_EQ(tovarn::worldline::describe(description), text);
}

TEST(worldline_link_answers, the_processor_is_made_from_the_key_file_settings) {
    auto made = tovarn::worldline::processor({"http://127.0.0.1:1/api/v2", "ik", "hemlig"});
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE((*made)->day_end());
}

}  // namespace
