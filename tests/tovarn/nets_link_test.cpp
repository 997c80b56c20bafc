#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/card_payment.hpp"
#include "src/nets_terminal.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/nets_terminal_fake.hpp"
#include "tests/support/stderr_capture.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::NetsTerminalFake;
using testing_support::StderrCapture;
using tovarn::card_payment::TerminalReportKind;
using tovarn::nets_terminal::LinkTimings;
using tovarn::nets_terminal::TerminalLink;
using Fake = NetsTerminalFake;
using Shown = std::vector<std::optional<std::string>>;

const std::string kAck = "[00]";
const std::string kH61Width20 = "aS081100  ;NTS;tovarn;1.0;00000001;        00201  0";

std::string h51(const std::string& amount_digits) {
    return "Q" + std::string(26, '0') + amount_digits + "0" + std::string(11, ' ') + "0" + std::string(11, ' ');
}

std::string h53(const std::string& code) {
    return "S" + std::string(24, '0') + code + "\x1c";
}

// A terminal message followed by the till's acknowledgement of it.
std::vector<Fake::Step> acknowledged(const std::vector<std::string>& messages) {
    std::vector<Fake::Step> steps;
    for (const auto& m : messages) {
        steps.push_back(Fake::send(m));
        steps.push_back(Fake::expect(kAck));
    }
    return steps;
}

std::vector<Fake::Step> then(std::vector<Fake::Step> first, const std::vector<Fake::Step>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) out += t + "\n";
    return out;
}

class nets_link : public ::testing::Test {
  protected:
    void SetUp() override { start(); }
    void TearDown() override {
        if (link) link->stop();
    }

    void start() {
        auto started = TerminalLink::start(
            "127.0.0.1:0", 20,
            [this](const std::optional<std::string>& text) {
                std::lock_guard lock(mutex);
                shown.push_back(text);
            },
            LinkTimings{.result_wait = 2s});
        ASSERT_TRUE(started) << started.error();
        link.emplace(std::move(started).value());
    }

    std::string address() const { return "127.0.0.1:" + std::to_string(link->port()); }

    // A fake terminal running `script`, once the link is done with the one
    // before and has taken this one's connection.
    std::unique_ptr<Fake> terminal(std::vector<Fake::Step> script) {
        EXPECT_TRUE(StderrCapture::eventually([&] { return !link->is_connected(); }))
            << "waited 10 s for the link to let the earlier terminal go";
        auto fake = std::make_unique<Fake>(address(), std::move(script));
        EXPECT_TRUE(StderrCapture::eventually([&] { return link->is_connected(); }))
            << "waited 10 s for the fake terminal to connect";
        return fake;
    }

    static void expect_script_ran(const Fake& fake) {
        EXPECT_TRUE(fake.finished()) << "waited 10 s for the fake terminal's script to end";
        EXPECT_EQ(joined(fake.failures()), "");
    }

    Shown display_calls() {
        std::lock_guard lock(mutex);
        return shown;
    }

    std::unique_ptr<tovarn::card_payment::CardPaymentProcessor> processor() {
        return tovarn::card_payment::nets_processor(*link);
    }

    StderrCapture err;
    std::optional<TerminalLink> link;
    std::mutex mutex;
    Shown shown;
};

TEST_F(nets_link, housekeeping_is_answered_by_the_link_itself) {
    const auto fake = terminal({
        Fake::send(""),
        Fake::expect(""),
        Fake::send("`"),
        Fake::expect(kH61Width20),
        Fake::send("[00]"),
        Fake::send("Zzz"),
        Fake::expect(kAck),
        Fake::send("C", 1500ms),  // length and message 1.5 s apart
        Fake::expect(kAck),
        Fake::send("bXX12345678SITE01v1.2"),
        Fake::expect(kAck),
        Fake::send("I09abcdefgh\"raw\"\n"),
        Fake::expect(kAck),
        Fake::pause(300ms),
    });
    expect_script_ran(*fake);
    // The terminal's own acknowledgement got no answer.
    EXPECT_EQ(fake->frames(), (std::vector<std::string>{"", kH61Width20, kAck, kAck, kAck, kAck}));
    EXPECT_EQ(err.count("[Nets] terminalstatus: självtest=FEL bank=OFFLINE tid=12345678 site=SITE01 version=v1.2"), 1u)
        << err.text();
    EXPECT_EQ(err.count(R"([Nets] okänd H49-subfunktion 09: "\"raw\"\n")"), 1u) << err.text();
    EXPECT_EQ(display_calls(), Shown{});
}

TEST_F(nets_link, a_second_terminal_waits_until_the_first_has_gone) {
    auto first = terminal({Fake::send("Z"), Fake::expect(kAck)});
    expect_script_ran(*first);
    const auto second = std::make_unique<Fake>(address(), std::vector<Fake::Step>{Fake::send("Z"), Fake::expect(kAck)});
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(second->frames(), std::vector<std::string>{}) << "the second terminal was served beside the first";
    first.reset();
    expect_script_ran(*second);
    EXPECT_TRUE(StderrCapture::eventually([&] { return err.count("[Nets] kortterminal ansluten från", true) == 2; }))
        << "waited 10 s for the second terminal's connection in the log";
}

// A peer that connects first and says nothing is not the terminal: the
// terminal that connects after it and speaks is served at once, and the
// silent peer is dropped.
TEST_F(nets_link, a_terminal_that_speaks_takes_the_place_of_a_silent_peer) {
    const auto silent = testing_support::connect_loopback(link->port());
    ASSERT_TRUE(silent);
    EXPECT_TRUE(StderrCapture::eventually([&] { return link->is_connected(); }));
    const auto real = std::make_unique<Fake>(address(), std::vector<Fake::Step>{Fake::send("Z"), Fake::expect(kAck)});
    expect_script_ran(*real);
    EXPECT_EQ(testing_support::read_to_end(silent.fd(), 5s), "") << "the silent peer got a frame";
    EXPECT_TRUE(link->is_connected());
}

// With nobody else there, a peer gets the connection but must send a
// terminal's frame within its time; one that stays silent, or sends what no
// terminal sends, is dropped and the next is served.
TEST(nets_link_first_frame, a_peer_without_a_terminal_frame_in_time_is_dropped) {
    StderrCapture err;
    auto started = TerminalLink::start("127.0.0.1:0", 20, [](const std::optional<std::string>&) {},
                                       LinkTimings{.result_wait = 2s, .first_frame_wait = 300ms});
    ASSERT_TRUE(started) << started.error();
    TerminalLink link = std::move(started).value();
    for (const std::string& junk : {std::string(), std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n"),
                                   std::string("\x00\x05" "ab", 4)}) {
        SCOPED_TRACE(junk.size());
        const auto peer = testing_support::connect_loopback(link.port());
        ASSERT_TRUE(peer);
        if (!junk.empty()) testing_support::send_all(peer.fd(), junk);
        // Well before the shop's 10 s: the time given to this link counts.
        EXPECT_EQ(testing_support::read_to_end(peer.fd(), 5s), "");
        EXPECT_TRUE(StderrCapture::eventually([&] { return !link.is_connected(); }));
    }
    std::size_t dropped = 0;
    const std::string text = err.text();
    for (auto at = text.find(" sände ingen giltig ram i tid - kopplas ned\n"); at != std::string::npos;
         at = text.find(" sände ingen giltig ram i tid - kopplas ned\n", at + 1)) {
        ++dropped;
    }
    EXPECT_EQ(dropped, 3u) << text;
    // A terminal that greets the till in time stays.
    Fake terminal("127.0.0.1:" + std::to_string(link.port()),
                  {Fake::send(""), Fake::expect(""), Fake::pause(600ms), Fake::send("Z"), Fake::expect(kAck)});
    EXPECT_TRUE(terminal.finished());
    EXPECT_EQ(joined(terminal.failures()), "");
    link.stop();
}

// However many peers pile up beside the terminal, they are bounded and none
// of them keeps the terminal waiting.
TEST_F(nets_link, peers_piling_up_beside_the_terminal_are_bounded) {
    auto first = terminal({Fake::send("Z"), Fake::expect(kAck)});
    expect_script_ran(*first);
    std::vector<tovarn::tcp::Socket> peers;
    for (int i = 0; i < 30; ++i) peers.push_back(testing_support::connect_loopback(link->port()));
    // The oldest of them are let go at once to make room for the newer ones.
    std::size_t dropped = 0;
    for (std::size_t i = 0; i + 8 < peers.size(); ++i) {
        if (testing_support::read_to_end(peers[i].fd(), 5s).empty()) ++dropped;
    }
    EXPECT_EQ(dropped, peers.size() - 8);
    EXPECT_TRUE(link->is_connected());
    // With the terminal gone, the next one to connect is served although
    // eight silent peers still wait.
    first.reset();
    const auto next = terminal({Fake::send("Z"), Fake::expect(kAck)});
    expect_script_ran(*next);
}

TEST_F(nets_link, a_purchase_returns_the_reference_and_the_first_receipt) {
    const auto fake = terminal(then({Fake::expect(h51("00000012345"))},
                                    acknowledged({"A0 0Insert card", "A1 0Hej kund", "B   line 1\nline 2", "B   shop copy",
                                                  "A0 0   ", "D 000 1234567890123456;1200;x;y;AUTH42"})));
    const auto charged = processor()->charge(12345);
    ASSERT_TRUE(charged) << charged.error();
    EXPECT_EQ(charged->reference, "AUTH42");
    EXPECT_EQ(charged->receipt_lines, (std::vector<std::string>{"line 1", "line 2"}));
    expect_script_ran(*fake);
    // A customer text never reaches the till; a blank one clears it, as the result does.
    EXPECT_EQ(display_calls(), (Shown{"Insert card", std::nullopt, std::nullopt}));
    const auto text = err.text();
    for (const auto* line : {
             "[Nets] display: \"Insert card\"\n",
             "[Nets] display (kund): \"Hej kund\"\n",
             "[Nets] kvittotext: 2 rader (behålls)\n",
             "[Nets] kvittotext: 1 rader (ignoreras, butikens ex.)\n",
             "[Nets] resultat: GODKÄNT pan=\"************3456\" tid=\"1200\" stan_auth=\"AUTH42\"\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "in:\n" << text;
    }
    EXPECT_EQ(text.find("1234567890123456"), std::string::npos);
}

TEST_F(nets_link, reset_timer_keeps_a_purchase_waiting_and_silence_stops_it) {
    std::vector<Fake::Step> script{Fake::expect(h51("00000000500"))};
    for (int i = 0; i < 3; ++i) {
        script.push_back(Fake::pause(1500ms));
        script.push_back(Fake::send("C"));
        script.push_back(Fake::expect(kAck));
    }
    script.push_back(Fake::expect(h53("12")));
    const auto fake = terminal(script);
    const auto charged = processor()->charge(500);
    ASSERT_FALSE(charged);
    EXPECT_EQ(charged.error(), "kortterminalen svarade inte i tid");
    expect_script_ran(*fake);
    EXPECT_EQ(fake->frames().back(), std::string("S") + std::string(24, '0') + "12\x1c");
    EXPECT_EQ(fake->frames().back().size(), 0x1cu);
}

TEST_F(nets_link, cancel_sends_the_stop_code_only_while_a_dialogue_waits) {
    const auto fake = terminal(then({Fake::expect(h51("00000000100")), Fake::expect(h53("12"))},
                                    acknowledged({"DX000 ;;;;"})));
    const auto idle = link->cancel_running();
    ASSERT_TRUE(idle);
    EXPECT_FALSE(*idle);

    std::optional<base::Result<tovarn::card_payment::CardAuthorization, std::string>> charged;
    std::thread till([&] { charged.emplace(processor()->charge(100)); });
    const bool cancelled = StderrCapture::eventually([&] {
        const auto sent = link->cancel_running();
        return sent && *sent;
    });
    till.join();
    EXPECT_TRUE(cancelled) << "waited 10 s for the purchase to wait for the terminal";
    expect_script_ran(*fake);
    ASSERT_TRUE(charged);
    ASSERT_FALSE(*charged);
    EXPECT_EQ(charged->error(), "kortköpet nekades av terminalen");
    EXPECT_EQ(fake->frames(), (std::vector<std::string>{h51("00000000100"), h53("12"), kAck}));
}

TEST_F(nets_link, terminal_reports_collect_what_came_before_the_result) {
    const std::string eight = "00000000";
    const std::string issuer1 = "010003-000000100000000000050000000000007";
    const std::string issuer2 = "020001 000000002000000000000000000000000";
    struct Case {
        TerminalReportKind kind;
        std::string code;
        std::vector<std::string> messages;
        std::optional<tovarn::card_payment::TerminalReport> expected;
        std::string error;
    };
    const Case cases[] = {
        {TerminalReportKind::Z,
         "17",
         {"B   Z-rapport\nSumma", "I01" + eight + "SITE01S0120261216120000",
          "I02" + eight + issuer1 + "\x1c" + issuer2, "I07" + eight + "Dagen st\xe4ngd  ", "D 000 ;;;;"},
         tovarn::card_payment::TerminalReport{.print_lines = {"Z-rapport", "Summa"},
                                              .site = "SITE01",
                                              .session = "S01",
                                              .terminal_timestamp = "20261216120000",
                                              .issuers = {{"01", 3, -10000, 500, 7}, {"02", 1, 200, 0, 0}},
                                              .info = "Dagen stängd"},
         ""},
        {TerminalReportKind::X, "16", {"D 000 ;;;;"}, tovarn::card_payment::TerminalReport{}, ""},
        {TerminalReportKind::Z, "17", {"DX000 ;;;;"}, std::nullopt, "Z avvisades av terminalen"},
        {TerminalReportKind::RECONCILIATION, "10", {"DX"}, std::nullopt, "RECONCILIATION avvisades av terminalen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const auto fake = terminal(then({Fake::expect(h53(c.code))}, acknowledged(c.messages)));
        const auto report = processor()->terminal_report(c.kind);
        expect_script_ran(*fake);
        if (c.expected) {
            ASSERT_TRUE(report) << report.error();
            EXPECT_EQ(*report, *c.expected);
        } else {
            ASSERT_FALSE(report);
            EXPECT_EQ(report.error(), c.error);
        }
    }
    EXPECT_EQ(err.count("[Nets] administration: ZReport"), 2u);
    EXPECT_EQ(err.count("[Nets] rapporthuvud: site=SITE01 session=S01 tid=20261216120000"), 1u);
    EXPECT_EQ(err.count("[Nets] utgivare 01: 3 transaktioner, totalt -10000 (varav kontant 500)"), 1u);
    EXPECT_EQ(err.count("[Nets] info: \"Dagen stängd\""), 1u);
}

TEST_F(nets_link, a_void_waits_for_the_terminals_answer) {
    struct Case {
        std::string result;
        std::string error;  // empty: the void succeeds
    };
    const Case cases[] = {{"D 000 ;;;;", ""}, {"DX000 ;;;;", "annulleringen nekades av terminalen"}};
    for (const auto& c : cases) {
        const auto fake = terminal(then({Fake::expect(h53("14"))}, acknowledged({"A0 0Annullerar", c.result})));
        const auto voided = processor()->void_("AUTH42");
        expect_script_ran(*fake);
        EXPECT_EQ(voided ? "" : voided.error(), c.error);
    }
}

TEST_F(nets_link, a_terminal_lost_mid_dialogue_ends_the_purchase_and_clears_the_display) {
    auto fake = terminal(then({Fake::expect(h51("00000000100"))}, then(acknowledged({"A0 0Insert card"}), {Fake::close()})));
    const auto charged = processor()->charge(100);
    ASSERT_FALSE(charged);
    EXPECT_EQ(charged.error(), "kortterminalen kopplade ned mitt i köpet");
    expect_script_ran(*fake);
    EXPECT_TRUE(StderrCapture::eventually([&] { return display_calls() == Shown{"Insert card", std::nullopt}; }))
        << "waited 10 s for the terminal text to be cleared";
    EXPECT_TRUE(StderrCapture::eventually([&] { return err.count("[Nets] kortterminal frånkopplad (127.0.0.1:", true) == 1; }))
        << "waited 10 s for the disconnect in the log";
}

TEST_F(nets_link, without_a_terminal_every_request_fails_at_once) {
    const auto p = processor();
    const std::string not_connected = "kortterminalen är inte ansluten";
    EXPECT_EQ(p->charge(100).error(), not_connected);
    EXPECT_EQ(p->void_("x").error(), not_connected);
    for (const auto kind : {TerminalReportKind::X, TerminalReportKind::Z, TerminalReportKind::RECONCILIATION}) {
        EXPECT_EQ(p->terminal_report(kind).error(), not_connected);
    }
    EXPECT_EQ(link->send("[00]").error(), not_connected);
    EXPECT_TRUE(p->day_end());
}

TEST_F(nets_link, a_taken_port_is_refused_and_a_stopped_link_says_its_reader_is_gone) {
    const auto again = TerminalLink::start(address(), 20, [](const std::optional<std::string>&) {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "kunde inte lyssna på " + address() + " för kortterminalen: Address already in use");

    link->stop();
    EXPECT_EQ(link->await_result().error(), "kortterminalens läsartråd har avslutats");
}

TEST_F(nets_link, the_connection_has_tcp_keepalive) {
    const auto fake = terminal({});
    const std::string command = "ss -tnoH state established '( sport = :" + std::to_string(link->port()) + " )'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    EXPECT_NE(out.find("timer:(keepalive"), std::string::npos) << out;
}

TEST(nets_link_trace, frames_are_traced_with_the_card_number_masked_when_asked) {
    struct Case {
        const char* setting;
        std::string expected;
    };
    const Case cases[] = {
        {"1",
         "[Nets:trace] ITU -> ECR <keep-alive>\n"
         "[Nets:trace] ECR -> ITU <keep-alive>\n"
         "[Nets:trace] ITU -> ECR 28 bytes\n"
         "             hex: 44 20 30 30 30 2a 2a 2a 2a 2a 2a 2a 2a 2a 2a 2a 2a 33 34 35 36 3b 31 32 30 30 0a e4\n"
         "             txt: D 000************3456;1200.\xC3\xA4\n"
         "[Nets:trace] ECR -> ITU 4 bytes\n"
         "             hex: 5b 30 30 5d\n"
         "             txt: [00]\n"},
        {"0", ""},
    };
    for (const auto& c : cases) {
        ::setenv("TOVARN_NETS_TRACE", c.setting, 1);
        StderrCapture err;
        auto link = TerminalLink::start("127.0.0.1:0", 20, [](const std::optional<std::string>&) {});
        ASSERT_TRUE(link) << link.error();
        {
            Fake fake("127.0.0.1:" + std::to_string(link->port()),
                      {Fake::send(""), Fake::expect(""), Fake::send("D 0001234567890123456;1200\n\xe4"), Fake::expect(kAck)});
            EXPECT_TRUE(fake.finished()) << "waited 10 s for the fake terminal's script to end";
            EXPECT_EQ(joined(fake.failures()), "");
        }
        link->stop();
        std::string trace;
        for (const auto& line : err.lines()) {
            if (line.rfind("[Nets:trace]", 0) == 0 || line.rfind("             ", 0) == 0) trace += line + "\n";
        }
        EXPECT_EQ(trace, c.expected) << "TOVARN_NETS_TRACE=" << c.setting;
    }
    ::unsetenv("TOVARN_NETS_TRACE");
}

}  // namespace
