#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/swedbankpay.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/swedbankpay_terminal_fake.hpp"

namespace {

using namespace std::chrono;
using namespace tovarn::swedbankpay;
using testing_support::ScriptedAnswer;
using testing_support::TerminalReply;
using Strings = std::vector<std::string>;

// 1700084213 seconds: 84213 after the modulo, so ServiceIDs read "84213" and the counter.
const system_clock::time_point kNow = system_clock::time_point(seconds(1700084213));
const std::string kTransactionId = "1700084213000";

ScriptedAnswer xml(std::string body) { return ScriptedAnswer{200, std::move(body), "application/xml"}; }

// A response document of `element` whose Response element has `attributes`, then `rest`.
std::string response(const std::string& element, const std::string& attributes, const std::string& rest = "") {
    return "<SaleToPOIResponse><MessageHeader/><" + element + "><Response " + attributes + "/>" + rest + "</" +
           element + "></SaleToPOIResponse>";
}

const std::string kLoginOk = response("LoginResponse", R"(Result="Success")");

// A payment response to the transaction `sale_transaction`.
std::string payment(const std::string& attributes, const std::string& sale_transaction = kTransactionId) {
    return response("PaymentResponse", attributes,
                    R"(<SaleData><SaleTransactionID TransactionID=")" + sale_transaction +
                        R"("/></SaleData><POIData><POITransactionID TransactionID="T-)" + sale_transaction +
                        R"(" TimeStamp="S1"/></POIData>)");
}

const std::string kApproved = payment(R"(Result="Success")");
const std::string kBusy = payment(R"(Result="Failure" ErrorCondition="Busy")");
const std::string kNotAllowed = payment(R"(Result="Failure" ErrorCondition="NotAllowed")");

std::vector<TerminalReply> replies(std::initializer_list<std::string> bodies) {
    std::vector<TerminalReply> out;
    for (const auto& body : bodies) out.push_back({xml(body), ""});
    return out;
}

class swedbankpay_processor : public ::testing::Test {
  protected:
    testing_support::SwedbankPayTerminalFake terminal;
    std::vector<milliseconds> sleeps;
    std::mutex shown_mutex;
    std::vector<std::optional<std::string>> shown;  // what the display callback got
    Timeouts timeouts{seconds(10), seconds(10), seconds(10), seconds(10), seconds(10), seconds(10)};

    ProcessorAndAbort make(const std::string& terminal_url) {
        SwedbankPayConfig config{terminal_url, "P1", "VEXO1", std::nullopt};
        Timing timing{[this](milliseconds pause) { sleeps.push_back(pause); }, [] { return kNow; }};
        auto made = processor(
            config,
            [this](const std::optional<std::string>& text) {
                std::lock_guard lock(shown_mutex);
                shown.push_back(text);
            },
            timing, timeouts);
        EXPECT_TRUE(made);
        return std::move(made).value();
    }
    ProcessorAndAbort make() { return make(terminal.base_url() + "//"); }

    Strings service_ids() const {
        Strings ids;
        for (const auto& request : terminal.requests()) ids.push_back(request.service_id);
        return ids;
    }
};

TEST_F(swedbankpay_processor, an_approved_payment_logs_in_first_and_can_then_be_reversed_once) {
    terminal.answer("Login", replies({kLoginOk}));
    terminal.answer("Payment", replies({kApproved}));
    terminal.answer("Reversal", replies({response("ReversalResponse", R"(Result="Success")")}));
    auto [till, abort] = make();

    const auto paid = till->charge(12345);
    ASSERT_TRUE(paid) << paid.error();
    EXPECT_EQ(paid->reference, "T-" + kTransactionId);
    EXPECT_EQ(terminal.categories(), (Strings{"Login", "Payment"}));
    EXPECT_EQ(service_ids(), (Strings{"842130001", "842130002"}));
    const std::string sent = terminal.requests()[1].body;
    EXPECT_NE(sent.find(R"(RequestedAmount="123.45")"), std::string::npos) << sent;
    EXPECT_NE(sent.find(R"(TransactionID=")" + kTransactionId + R"(")"), std::string::npos) << sent;
    EXPECT_EQ(shown, (std::vector<std::optional<std::string>>{std::nullopt}));

    EXPECT_EQ(till->void_("T-older").error(), "kan bara annullera det senaste kortköpet");
    ASSERT_TRUE(till->void_(paid->reference));
    EXPECT_EQ(terminal.categories(), (Strings{"Login", "Payment", "Reversal"}));
    EXPECT_NE(terminal.requests()[2].body.find(R"(<POITransactionID TransactionID="T-1700084213000" TimeStamp="S1"/>)"),
              std::string::npos);
    EXPECT_EQ(till->void_(paid->reference).error(), "kan bara annullera det senaste kortköpet");
    EXPECT_EQ(terminal.requests().size(), 3u);
    EXPECT_EQ(till->terminal_report(tovarn::card_payment::TerminalReportKind::X).error(),
              tovarn::card_payment::CardPaymentProcessor::kNoReports);
}

TEST_F(swedbankpay_processor, every_request_goes_to_the_sale_to_poi_path_as_xml) {
    testing_support::HttpTestServer server;
    server.answer(xml(kLoginOk));
    auto [till, abort] = make(server.base_url() + "/");
    (void)till->day_end();
    ASSERT_TRUE(static_cast<SwedbankPayProcessor&>(*till).login());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/EPASSaleToPOI/3.1");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/xml; charset=utf-8");
}

TEST_F(swedbankpay_processor, a_charge_without_a_positive_amount_sends_nothing_and_leaves_the_display) {
    auto [till, abort] = make();
    for (const std::int64_t amount : {0, -5}) {
        EXPECT_EQ(till->charge(amount).error(), "kortköp kräver ett belopp större än noll");
    }
    EXPECT_TRUE(terminal.requests().empty());
    EXPECT_TRUE(shown.empty());
}

TEST_F(swedbankpay_processor, a_busy_terminal_is_asked_six_times_in_all) {
    terminal.answer("Login", replies({kLoginOk}));
    terminal.answer("Payment", replies({kBusy}));
    auto [till, abort] = make();
    EXPECT_EQ(till->charge(100).error(), "kortköpet gick inte igenom: terminalen är upptagen");
    EXPECT_EQ(terminal.categories(), (Strings{"Login", "Payment", "Payment", "Payment", "Payment", "Payment", "Payment"}));
    EXPECT_EQ(sleeps, std::vector<milliseconds>(5, seconds(2)));
    EXPECT_EQ(service_ids(), (Strings{"842130001", "842130002", "842130003", "842130004", "842130005", "842130006",
                                      "842130007"}));
    // Every attempt is the same payment.
    for (std::size_t i = 2; i < 7; ++i) {
        EXPECT_EQ(terminal.requests()[i].body.substr(terminal.requests()[i].body.find("<PaymentRequest")),
                  terminal.requests()[1].body.substr(terminal.requests()[1].body.find("<PaymentRequest")));
    }
}

TEST_F(swedbankpay_processor, a_terminal_that_forgot_the_till_gets_one_new_login) {
    terminal.answer("Login", replies({kLoginOk}));
    terminal.answer("Payment", replies({kNotAllowed, kBusy, kApproved}));
    auto [till, abort] = make();
    ASSERT_TRUE(till->charge(100));
    EXPECT_EQ(terminal.categories(), (Strings{"Login", "Payment", "Login", "Payment", "Payment"}));
    EXPECT_EQ(sleeps.size(), 1u);

    // Only the first attempt of a request logs in again.
    terminal.answer("Payment", replies({kNotAllowed, kNotAllowed}));
    EXPECT_EQ(till->charge(100).error(), "kortköpet gick inte igenom: NotAllowed");
    EXPECT_EQ(terminal.categories().size(), 8u);
    EXPECT_EQ(terminal.categories().back(), "Payment");
}

TEST_F(swedbankpay_processor, a_lost_payment_answer_is_found_by_status_polls_that_name_this_payment) {
    timeouts.payment = milliseconds(300);
    terminal.answer("Login", replies({kLoginOk}));
    terminal.answer("Payment", {{ScriptedAnswer::silence(), ""}});
    terminal.answer("TransactionStatus",
                    replies({"not xml", response("TransactionStatusResponse", R"(Result="Success")"),
                             payment(R"(Result="Success")", "1699999999999"), kApproved}));
    auto [till, abort] = make();
    const auto paid = till->charge(100);
    ASSERT_TRUE(paid) << paid.error();
    EXPECT_EQ(paid->reference, "T-" + kTransactionId);
    EXPECT_EQ(terminal.categories(),
              (Strings{"Login", "Payment", "TransactionStatus", "TransactionStatus", "TransactionStatus",
                       "TransactionStatus"}));
    EXPECT_EQ(service_ids().back(), "842130006");
    EXPECT_EQ(sleeps, std::vector<milliseconds>(4, seconds(2)));
    EXPECT_EQ(shown.size(), 1u);
}

// After a stop in the middle of a payment the till asks the terminal about
// its latest one, logging in first.
TEST_F(swedbankpay_processor, the_latest_payment_is_read_back_for_the_operator) {
    terminal.answer("Login", replies({kLoginOk}));
    terminal.answer("TransactionStatus", replies({kApproved, payment(R"(Result="Failure" ErrorCondition="Refusal")")}));
    auto [till, abort] = make();
    const auto approved = till->last_purchase();
    ASSERT_TRUE(approved) << approved.error();
    EXPECT_EQ(*approved, "godkänt, köp " + kTransactionId);
    EXPECT_EQ(terminal.categories(), (Strings{"Login", "TransactionStatus"}));
    const auto refused = till->last_purchase();
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "kortköpet gick inte igenom: köpet nekades");
}

TEST_F(swedbankpay_processor, thirty_polls_without_this_payment_give_it_up_as_lost) {
    timeouts.payment = milliseconds(300);
    terminal.answer("Login", replies({kLoginOk}));
    terminal.answer("Payment", {{ScriptedAnswer::silence(), ""}});
    terminal.answer("TransactionStatus", replies({payment(R"(Result="Success")", "1699999999999")}));
    auto [till, abort] = make();
    EXPECT_EQ(till->charge(100).error(), kOutcomeLost);
    EXPECT_EQ(terminal.requests().size(), 32u);
    EXPECT_EQ(terminal.categories().back(), "TransactionStatus");
    EXPECT_EQ(sleeps.size(), 30u);
    EXPECT_EQ(shown, (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST_F(swedbankpay_processor, a_login_that_times_out_ends_the_charge_without_polls) {
    timeouts.login = milliseconds(300);
    terminal.answer("Login", {{ScriptedAnswer::silence(), ""}});
    auto [till, abort] = make();
    const auto paid = till->charge(100);
    ASSERT_FALSE(paid);
    EXPECT_TRUE(paid.error().starts_with("kortterminalen svarar inte (")) << paid.error();
    EXPECT_EQ(terminal.categories(), (Strings{"Login"}));
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(shown, (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST_F(swedbankpay_processor, failures_reach_the_operator_in_their_own_words) {
    const struct {
        const char* name;
        ScriptedAnswer login;
        ScriptedAnswer payment;
        const char* error;
    } cases[] = {
        {"HTTP error", ScriptedAnswer{503, "", "text/plain"}, xml(kApproved),
         "kortterminalen svarade HTTP 503 Service Unavailable"},
        {"login refused", xml(response("LoginResponse", R"(Result="Failure" ErrorCondition="Refusal")")),
         xml(kApproved), "kortterminalen tog inte emot inloggningen: köpet nekades"},
        {"login answered with something else", xml(response("LogoutResponse", R"(Result="Success")")),
         xml(kApproved), "terminalen svarade utan LoginResponse"},
        {"payment not XML", xml(kLoginOk), xml("<PaymentResponse>"),
         "ogiltigt svar från terminalen: Start-end tags mismatch"},
        {"declined with a code", xml(kLoginOk),
         xml(response("PaymentResponse", R"(Result="Failure" ErrorCondition="Refusal")",
                      R"(<PaymentReceipt><OutputText>eyJNYW5kYXRvcnkiOnsiT3V0Y29tZSI6eyJBdXRob3Jpc2F0aW9uUmVzcG9uc2VDb2RlIjoiMDUifX19</OutputText></PaymentReceipt>)")),
         "kortköpet nekades (svarskod 05)"},
    };
    for (const auto& c : cases) {
        testing_support::SwedbankPayTerminalFake fake;
        fake.answer("Login", {{c.login, ""}});
        fake.answer("Payment", {{c.payment, ""}});
        auto [till, abort] = make(fake.base_url());
        EXPECT_EQ(till->charge(100).error(), c.error) << c.name;
    }
}

TEST_F(swedbankpay_processor, an_unreachable_terminal_is_reported_as_not_answering) {
    auto [till, abort] = make("http://127.0.0.1:" + std::to_string(testing_support::unused_loopback_port()));
    const auto paid = till->charge(100);
    ASSERT_FALSE(paid);
    EXPECT_TRUE(paid.error().starts_with("kortterminalen svarar inte (")) << paid.error();
}

TEST_F(swedbankpay_processor, the_clear_key_aborts_the_payment_the_terminal_holds) {
    terminal.answer("Login", replies({kLoginOk}));
    terminal.answer("Payment", {{xml(payment(R"(Result="Failure" ErrorCondition="Aborted")")), "Abort"}});
    terminal.answer("Abort", {{ScriptedAnswer{204, ""}, ""}});
    auto [till, abort] = make();
    EXPECT_EQ(abort->terminal_name(), "Swedbank Pay");
    EXPECT_EQ(abort->cancel_running().value(), false);
    EXPECT_TRUE(terminal.requests().empty());

    auto charging = std::async(std::launch::async, [&till = till] { return till->charge(100); });
    const auto deadline = steady_clock::now() + seconds(20);
    // The key is pressed once the terminal shows the payment: an abort sent
    // the moment the payment starts may reach the terminal on its own
    // connection before the payment does.
    while (terminal.categories().size() < 2 && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(10));
    bool sent = false;
    while (!sent && steady_clock::now() < deadline) {
        const auto cancelled = abort->cancel_running();
        ASSERT_TRUE(cancelled) << cancelled.error();
        sent = *cancelled;
        if (!sent) std::this_thread::sleep_for(milliseconds(10));
    }
    ASSERT_TRUE(sent) << "waited 20 s for a payment to abort";
    ASSERT_EQ(charging.wait_for(seconds(20)), std::future_status::ready) << "waited 20 s for the charge to end";
    EXPECT_EQ(charging.get().error(), "kortköpet gick inte igenom: köpet avbröts");

    const auto requests = terminal.requests();
    ASSERT_EQ(terminal.categories(), (Strings{"Login", "Payment", "Abort"}));
    EXPECT_EQ(requests[2].service_id, "9" + requests[1].service_id);
    EXPECT_NE(requests[2].body.find(R"(<MessageReference MessageCategory="Payment" ServiceID=")" +
                                    requests[1].service_id + R"(" SaleID="VEXO1" POIID="P1"/>)"),
              std::string::npos)
        << requests[2].body;
    EXPECT_EQ(abort->cancel_running().value(), false);
    EXPECT_EQ(shown, (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST(swedbankpay_abort, an_abort_that_reaches_no_terminal_says_so) {
    const SwedbankPayConfig config{"http://127.0.0.1:" + std::to_string(testing_support::unused_loopback_port()),
                                   "P1", "VEXO1", std::nullopt};
    auto running = std::make_shared<RunningPayment>();
    running->set("12345678901");
    SwedbankPayAbort abort(config, base::http::Client::create({}).value(), running);
    const auto cancelled = abort.cancel_running();
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().starts_with("avbrottet nådde inte kortterminalen (")) << cancelled.error();
}

TEST(swedbankpay_abort, any_answer_counts_as_delivered_and_the_id_keeps_the_last_nine_characters) {
    testing_support::HttpTestServer server;
    server.answer(ScriptedAnswer{500, "nej", "text/plain"});
    auto running = std::make_shared<RunningPayment>();
    running->set("12345678901");
    SwedbankPayAbort abort({server.base_url(), "P1", "VEXO1", std::nullopt}, base::http::Client::create({}).value(),
                           running);
    EXPECT_EQ(abort.cancel_running().value(), true);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].body.find(R"(ServiceID="9345678901")"), std::string::npos);
    EXPECT_NE(server.requests()[0].body.find(R"(ServiceID="12345678901")"), std::string::npos);
}

TEST(swedbankpay_service_id, seconds_modulo_then_the_counter_in_four_digits) {
    EXPECT_EQ(service_id(system_clock::time_point(seconds(1700084213)), 7), "842130007");
    EXPECT_EQ(service_id(system_clock::time_point(seconds(5)), 12), "50012");
    EXPECT_EQ(service_id(system_clock::time_point(seconds(100000)), 123456), "03456");
    EXPECT_EQ(service_id(system_clock::time_point(seconds(-30)), 1), "00001");
}

TEST_F(swedbankpay_processor, the_day_end_logs_out_only_a_till_that_logged_in) {
    terminal.answer("Login", replies({kLoginOk}));
    terminal.answer("Payment", replies({kApproved}));
    terminal.answer("Logout", replies({response("LogoutResponse", R"(Result="Success")"),
                                       response("LogoutResponse", R"(Result="Failure" ErrorCondition="Busy")")}));
    auto [till, abort] = make();
    ASSERT_TRUE(till->day_end());
    EXPECT_TRUE(terminal.requests().empty());

    ASSERT_TRUE(till->charge(100));
    ASSERT_TRUE(till->day_end());
    ASSERT_TRUE(till->day_end());  // logged out already
    ASSERT_TRUE(till->charge(100));
    EXPECT_EQ(till->day_end().error(), "utloggningen för underhåll gick inte igenom: terminalen är upptagen");
    EXPECT_EQ(terminal.categories(), (Strings{"Login", "Payment", "Logout", "Login", "Payment", "Logout"}));
}

}  // namespace
