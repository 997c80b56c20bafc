#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/ccsp.hpp"
#include "src/cleancash_client.hpp"
#include "tests/support/cannot_run.hpp"
#include "tests/support/control_unit_fake.hpp"
#include "tests/support/http_test_server.hpp"

namespace {

using testing_support::ccsp_frame;
using testing_support::sample_sale;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testing_support::ControlUnitFake;
using testing_support::ControlUnitRule;
using testing_support::ControlUnitScript;
using tovarn::ccsp::CcspMsg;
using namespace tovarn::cleancash_client;

// Short enough for a test, long enough for loopback.
const Timeouts kQuick{200ms, 200ms, 200ms};
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

ControlUnitScript with_rule(const std::string& command, ControlUnitRule rule) {
    ControlUnitScript script;
    script.rules[command] = std::move(rule);
    return script;
}

// What the client logged to standard error while `run` ran.
std::string log_of(const std::function<void()>& run) {
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
}

TEST(cleancash_client, amounts_and_rates_as_the_unit_reads_them) {
    const std::pair<std::int64_t, const char*> amounts[] = {
        {12550, "125,50"},
        {5, "0,05"},
        {0, "0,00"},
        {7, "0,07"},
        {-150, "-1,50"},
        {-5, "-0,05"},
        {100, "1,00"},
        {kMin, "-92233720368547758,08"},
        {kMax, "92233720368547758,07"},
    };
    for (const auto& [minor, text] : amounts) EXPECT_EQ(amount_text(minor), text) << minor;

    const std::pair<double, const char*> rates[] = {
        {0.25, "25,00"},
        {0.12, "12,00"},
        {0.06, "6,00"},
        {0.0, "0,00"},
        {std::nan(""), "0,00"},
        {0.125, "12,50"},
        {-0.25, "-25,00"},
        {1e300, "92233720368547758,07"},
        {-1e300, "-92233720368547758,08"},
    };
    for (const auto& [rate, text] : rates) EXPECT_EQ(rate_text(rate), text) << rate;
}

TEST(cleancash_client, the_thirteen_receipt_fields) {
    auto s = sample_sale();
    EXPECT_EQ(receipt_fields(s),
              (std::vector<std::string>{"202401311205", "42", "Kassa 1", "", "1", "5560000000", "125,50",
                                        "0,00", "normal", "12,00;13,45", "25,00;25,00", "", ""}));
    s.vat = {{0.25, 2500}};
    s.total_minor = -150;
    auto fields = receipt_fields(s);
    EXPECT_EQ(fields[6], "-1,50");
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 9, fields.end()),
              (std::vector<std::string>{"25,00;25,00", "", "", ""}));
    s.vat = {{0, 0}, {0.06, 6}, {0.12, 12}, {0.25, 25}, {0.3, 30}};
    s.total_minor = kMin;
    fields = receipt_fields(s);
    ASSERT_EQ(fields.size(), 13u);
    EXPECT_EQ(fields[6], "-92233720368547758,08");
    EXPECT_EQ(fields[12], "25,00;0,25");  // the fifth rate is not sent
}

TEST(cleancash_client, refused_urls) {
    const std::pair<const char*, const char*> cases[] = {
        {"wss://127.0.0.1:8765/ws", "connect wss://127.0.0.1:8765/ws: only ws:// URLs are supported"},
        {"WS://127.0.0.1:8765/ws", "connect WS://127.0.0.1:8765/ws: only ws:// URLs are supported"},
        {"http://127.0.0.1/", "connect http://127.0.0.1/: only ws:// URLs are supported"},
        // The texts name the URL without the blanks around it.
        {" \twss://kassa/ws\u00a0", "connect wss://kassa/ws: only ws:// URLs are supported"},
        {"", "connect : only ws:// URLs are supported"},
    };
    for (const auto& [url, text] : cases) {
        auto client = CleanCashClient::connect(url, kQuick);
        ASSERT_FALSE(client) << url;
        EXPECT_EQ(client.error().message, text);
    }
}

TEST(cleancash_client, connect_failures_name_the_url) {
    const auto port = testing_support::unused_loopback_port();
    const auto refused = "ws://127.0.0.1:" + std::to_string(port) + "/ws";
    auto client = CleanCashClient::connect(refused, kQuick);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().message, "connect " + refused + ": Connection refused");

    // An HTTP server that answers the upgrade with 200, and one that never answers.
    testing_support::HttpTestServer http;
    http.answer({200, "hello", "text/plain"});
    const auto declined = http.base_url().replace(0, 4, "ws") + "/ws";
    client = CleanCashClient::connect(declined, kQuick);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().message,
              "connect " + declined + ": The WebSocket handshake was declined by the remote peer");
    http.answer(testing_support::ScriptedAnswer::silence());
    client = CleanCashClient::connect(declined, kQuick);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().message, "connect " + declined + ": The socket was closed due to a timeout");

    client = CleanCashClient::connect("ws://no-such-host.invalid:8765/ws", kQuick);
    ASSERT_FALSE(client);
    EXPECT_THAT(client.error().message, testing::StartsWith("connect ws://no-such-host.invalid:8765/ws: "));
}

TEST(cleancash_client, an_address_without_a_port_means_port_80) {
    std::unique_ptr<ControlUnitFake> fake;
    try {
        fake = std::make_unique<ControlUnitFake>(ControlUnitScript{}, 80);
    } catch (const std::exception& e) {
        VEXO_CANNOT_RUN("port 80 is not ours to bind here: " << e.what());
    }
    auto client = CleanCashClient::connect("ws://127.0.0.1/cu", kQuick);
    ASSERT_TRUE(client) << client.error().message;
    ASSERT_TRUE(client->status_check());
    EXPECT_EQ(fake->connections().at(0).target, "/cu");
}

TEST(cleancash_client, exact_log_lines) {
    ControlUnitFake fake(with_rule("SQ", ControlUnitRule::answer_instead(ccsp_frame("SR", {"A", "123"}))));
    const auto log = log_of([&] {
        auto client = CleanCashClient::connect(fake.url(), kQuick);
        ASSERT_TRUE(client) << client.error().message;
        auto status = client->status_check();
        ASSERT_TRUE(status) << status.error().message;
        EXPECT_EQ(status->chain_length, "0");
        EXPECT_TRUE(client->submit_receipt(sample_sale()));
    });
    EXPECT_THAT(log, HasSubstr("[CleanCash] SEND #!#00E#SIQ#2F\\r\n"));
    EXPECT_THAT(log, HasSubstr("[CleanCash] RECV SIR [\"0\", \"0\"]\n"));
    EXPECT_THAT(log, HasSubstr("[CleanCash] RECV ACK []\n"));
    EXPECT_THAT(log, HasSubstr("[CleanCash] RECV SR [\"A\", \"123\"]\n"));

    ControlUnitFake bare(with_rule("SIQ", ControlUnitRule::answer_instead(ccsp_frame("SIR"))));
    const auto bare_log = log_of([&] {
        auto client = CleanCashClient::connect(bare.url(), kQuick);
        ASSERT_TRUE(client);
        auto status = client->status_check();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->chain_length, "");
        EXPECT_EQ(status->second_field, "");
    });
    EXPECT_THAT(bare_log, HasSubstr("[CleanCash] RECV SIR []\n"));
}

TEST(cleancash_client, answers_whatever_the_message_boundaries) {
    ControlUnitScript split;
    split.pieces = 3;
    ControlUnitScript as_text;
    as_text.as_text = true;
    // SIR and the ACK of the following ST in one message; ST itself then gets no answer.
    auto two_in_one = with_rule("SIQ", ControlUnitRule::around("", ccsp_frame("ACK")));
    two_in_one.rules["ST"] = ControlUnitRule::no_answer();
    const auto garbage_first = with_rule("SIQ", ControlUnitRule::around("\r\nnoise ## !#", ""));

    for (const auto& script : {split, as_text, two_in_one, garbage_first}) {
        ControlUnitFake fake(script);
        auto client = CleanCashClient::connect(fake.url(), kQuick);
        ASSERT_TRUE(client) << client.error().message;
        auto status = client->status_check();
        ASSERT_TRUE(status) << status.error().message;
        auto signature = client->submit_receipt(sample_sale());
        ASSERT_TRUE(signature) << signature.error().message;
        EXPECT_EQ(signature->control_unit_id, "SIMULATOR-0001");
        EXPECT_THAT(signature->control_code, testing::StartsWith("SIMULATOR-000001-"));
    }
}

TEST(cleancash_client, refusals_and_unexpected_answers) {
    struct Case {
        const char* command;
        ControlUnitRule rule;
        const char* error;
    };
    const Case cases[] = {
        {"SIQ", ControlUnitRule::nak_with(""), "SIQ NAK: "},
        {"SIQ", ControlUnitRule::nak_with("3"), "SIQ NAK: 3"},
        {"SIQ", ControlUnitRule::answer_instead(ccsp_frame("ACK")), "unexpected response to SIQ: ACK"},
        {"IQ", ControlUnitRule::nak_with("2"), "IQ NAK: 2"},
        {"IQ", ControlUnitRule::answer_instead(ccsp_frame("SIR")), "unexpected response to IQ: SIR"},
        {"ST", ControlUnitRule::nak_with("4"), "ST NAK: 4"},
        {"ST", ControlUnitRule::answer_instead(ccsp_frame("SR", {"A", "B"})),
         "unexpected response to ST: SR"},
        {"RH", ControlUnitRule::nak_with("5"), "RH NAK: 5"},
        {"RH", ControlUnitRule::answer_instead(ccsp_frame("nak")), "unexpected response to RH: nak"},
        {"SQ", ControlUnitRule::nak_with("6"), "SQ NAK: 6"},
        {"SQ", ControlUnitRule::answer_instead(ccsp_frame("ACK")), "unexpected response to SQ: ACK"},
    };
    for (const auto& c : cases) {
        ControlUnitFake fake(with_rule(c.command, c.rule));
        auto client = CleanCashClient::connect(fake.url(), kQuick);
        ASSERT_TRUE(client);
        std::string error;
        if (std::string_view(c.command) == "SIQ") {
            error = client->status_check().error().message;
        } else if (std::string_view(c.command) == "IQ") {
            error = client->identity_check().error().message;
        } else {
            error = client->submit_receipt(sample_sale()).error().message;
        }
        EXPECT_EQ(error, c.error) << c.command;
    }
}

TEST(cleancash_client, identity_and_short_answers) {
    ControlUnitFake fake(with_rule("SQ", ControlUnitRule::answer_instead(ccsp_frame("SR", {"CU-7"}))));
    auto client = CleanCashClient::connect(fake.url(), kQuick);
    ASSERT_TRUE(client);
    auto identity = client->identity_check();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->manufacturing_id, "SIMULATOR-0001");
    EXPECT_EQ(identity->protocol_version, "1.0");
    EXPECT_EQ(identity->firmware_version, "SIMULATOR");
    auto signature = client->submit_receipt(sample_sale());
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->control_unit_id, "CU-7");
    EXPECT_EQ(signature->control_code, "");
}

TEST(cleancash_client, waits_that_end_without_an_answer) {
    struct Case {
        ControlUnitRule rule;
        std::string error;
    };
    const Case cases[] = {
        {ControlUnitRule::no_answer(), "timed out waiting for a response to SIQ"},
        {ControlUnitRule::close_instead(), "connection closed while awaiting SIQ response"},
        {ControlUnitRule::hang_up_instead(), "read error while awaiting SIQ response: "},
        // A damaged frame at the first "#!#" hides the good answer behind it until the time-out.
        {ControlUnitRule::answer_instead("#!#00E#ACK#2E\r" + ccsp_frame("SIR", {"1", "0"})),
         "timed out waiting for a response to SIQ"},
    };
    for (const auto& c : cases) {
        ControlUnitFake fake(with_rule("SIQ", c.rule));
        std::string error;
        const auto log = log_of([&] {
            auto client = CleanCashClient::connect(fake.url(), kQuick);
            ASSERT_TRUE(client);
            error = client->status_check().error().message;
        });
        EXPECT_THAT(error, testing::StartsWith(c.error));
        EXPECT_THAT(log, HasSubstr("[CleanCash] RECV <error: " + error + ">\n"));
    }
}

// A disturbed serial line delivers a stray byte every little while: each
// message is within the exchange time-out, none makes a frame. The request
// gives up at its deadline all the same, and the noise is told once.
TEST(cleancash_client, a_noisy_line_gives_up_at_the_deadline_and_is_logged_once) {
    struct Case {
        ControlUnitRule rule;
        std::string outcome;  // the error, or the answer's command
        std::string noise;    // the one noise line
    };
    const Case cases[] = {
        // Noise for a second, then the bridge closes: reading until then would say so.
        {ControlUnitRule::noisy(ControlUnitRule::close_instead(), 40, 25ms),
         "timed out waiting for a response to SIQ", "bytes dropped while awaiting SIQ response"},
        {ControlUnitRule::noisy(ControlUnitRule{}, 3, 10ms), "SIR",
         "[CleanCash] NOISE 3 bytes dropped while awaiting SIQ response\n"},
    };
    for (const auto& c : cases) {
        ControlUnitFake fake(with_rule("SIQ", c.rule));
        std::string outcome;
        const auto log = log_of([&] {
            auto client = CleanCashClient::connect(fake.url(), kQuick);
            ASSERT_TRUE(client);
            auto answer = client->request("SIQ", {});
            outcome = answer ? answer->command : answer.error().message;
        });
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_THAT(log, HasSubstr(c.noise));
        std::size_t noise_lines = 0;
        for (auto at = log.find("[CleanCash] NOISE"); at != std::string::npos; at = log.find("[CleanCash] NOISE", at + 1))
            ++noise_lines;
        EXPECT_EQ(noise_lines, 1u) << log;
    }
}

TEST(cleancash_client, a_receipt_too_long_for_a_frame_is_not_sent) {
    ControlUnitFake fake;
    auto s = sample_sale();
    s.register_id = std::string(5000, 'K');
    std::string error;
    const auto log = log_of([&] {
        auto client = CleanCashClient::connect(fake.url(), kQuick);
        ASSERT_TRUE(client);
        error = client->submit_receipt(s).error().message;
    });
    EXPECT_THAT(error,
                testing::MatchesRegex(
                    "send RH: CCSP body of [0-9]+ bytes does not fit the length field \\(at most 4086\\)"));
    EXPECT_THAT(log, Not(HasSubstr("#RH#")));
    EXPECT_EQ(fake.requests(), (std::vector<CcspMsg>{{"ST", {}}}));
}

TEST(cleancash_client, the_verifier_registers_over_one_connection_per_receipt) {
    ControlUnitFake fake;
    auto verify = default_verifier(" " + fake.url() + " ", kQuick);
    for (int receipt = 1; receipt <= 2; ++receipt) {
        auto result = verify(sample_sale());
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->control_unit_id, "SIMULATOR-0001");
        EXPECT_THAT(result->control_code, testing::StartsWith("SIMULATOR-00000" + std::to_string(receipt)));
    }
    const auto connections = fake.connections(2);
    ASSERT_EQ(connections.size(), 2u);
    for (const auto& connection : connections) {
        EXPECT_EQ(connection.target, "/ws");
        ASSERT_EQ(connection.requests.size(), 4u);
        EXPECT_EQ(connection.requests[0], (CcspMsg{"SIQ", {}}));
        EXPECT_EQ(connection.requests[1], (CcspMsg{"ST", {}}));
        EXPECT_EQ(connection.requests[2].command, "RH");
        EXPECT_EQ(connection.requests[2].fields,
                  (std::vector<std::string>{"202401311205", "42", "Kassa 1", " ", "1", "5560000000", "125,50",
                                            "0,00", "normal", "12,00;13,45", "25,00;25,00", " ", " "}));
        EXPECT_EQ(connection.requests[3], (CcspMsg{"SQ", {}}));
        EXPECT_TRUE(connection.ended);
        EXPECT_FALSE(connection.client_sent_close);
    }
}

TEST(cleancash_client, verifier_failures) {
    const auto unreachable =
        "ws://127.0.0.1:" + std::to_string(testing_support::unused_loopback_port()) + "/ws";
    auto result = default_verifier(unreachable, kQuick)(sample_sale());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "connect " + unreachable + ": Connection refused");
    // The operator reads it in Swedish; the error stays as it is for the journal.
    EXPECT_EQ(operator_text(result.error()),
              "kontrollenheten nås inte på " + unreachable + ": anslutningen nekades");

    ControlUnitFake refusing(with_rule("SIQ", ControlUnitRule::nak_with("3")));
    result = default_verifier(refusing.url(), kQuick)(sample_sale());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "status check failed: SIQ NAK: 3");
    EXPECT_EQ(operator_text(result.error()), "kontrollenheten klarade inte statuskontrollen: SIQ NAK: 3");

    ControlUnitFake silent_on_sq(with_rule("SQ", ControlUnitRule::no_answer()));
    result = default_verifier(silent_on_sq.url(), kQuick)(sample_sale());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "timed out waiting for a response to SQ");
    EXPECT_EQ(operator_text(result.error()), result.error()) << "a frame's failure is told as it is";

    result = not_configured_verifier()(sample_sale());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no CleanCash websocket URL configured");
    EXPECT_EQ(operator_text(result.error()), "ingen kontrollenhet är inställd (config/cleancash.json)");
    EXPECT_EQ(operator_text("connect http://x/ws: only ws:// URLs are supported"),
              "kontrollenheten nås inte på http://x/ws: adressen måste börja med ws://");
}

}  // namespace
