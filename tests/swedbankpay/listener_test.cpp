#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/src/base64.hpp"
#include "src/card_terminal_sightings.hpp"
#include "src/swedbankpay_listener.hpp"
#include "src/swedbankpay_messages.hpp"
#include "tests/support/cannot_run.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/own_netns.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/swedbankpay_terminal_fake.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono;
using namespace tovarn::swedbankpay;
using testing_support::StderrCapture;
namespace sightings = tovarn::card_terminal_sightings;

constexpr std::string_view kMarker = "HTTP/1.1 200 OK\r\nX-VEXO: kassa\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The sightings file of this test process (its path can be set only once).
const std::filesystem::path& seen_file() {
    static const testing_support::TempDir dir;
    static const std::filesystem::path file = [] {
        sightings::set_path(dir.path() / "card_terminals_seen.json");
        return dir.path() / "card_terminals_seen.json";
    }();
    return file;
}

// The detail recorded for a terminal, or empty.
std::string seen_detail(const std::string& key) {
    const auto map = sightings::load_map(seen_file());
    return map.contains(key) ? map.at(key).value("detail", "") : "";
}

std::string post(const std::string& body) {
    return "POST /EPASSaleToPOI/3.1 HTTP/1.1\r\nHost: till\r\nContent-Type: application/xml\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string display_request(const std::string& outputs, const std::string& flag) {
    return R"(<?xml version="1.0"?><SaleToPOIRequest><MessageHeader MessageClass="Device" MessageCategory="Display" )"
           R"(MessageType="Request" ServiceID="S&amp;7" DeviceID="D1" SaleID="VEXO1" POIID="P1"/>)"
           R"(<DisplayRequest><DisplayOutput Device="CashierDisplay" InfoQualify="Status")" +
           flag + "><OutputContent>" + outputs + "</OutputContent></DisplayOutput></DisplayRequest></SaleToPOIRequest>";
}

const std::string kDisplayAnswer =
    R"(<?xml version="1.0" encoding="utf-8"?><SaleToPOIResponse><MessageHeader MessageClass="Device" )"
    R"(MessageCategory="Display" MessageType="Response" ServiceID="S&amp;7" DeviceID="D1" SaleID="VEXO1" )"
    R"(POIID="P1"/><DisplayResponse><OutputResult Device="CashierDisplay" InfoQualify="Display"><Response )"
    R"(Result="Success"/></OutputResult></DisplayResponse></SaleToPOIResponse>)";

std::string answer_200(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

const std::string kAnswer204 =
    "HTTP/1.1 204 Error\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nCache-Control: no-store\r\n"
    "Connection: close\r\n\r\n";

class swedbankpay_listener : public ::testing::Test {
  protected:
    void SetUp() override {
        (void)seen_file();
        auto bound = tovarn::tcp::listen("127.0.0.1:0");
        ASSERT_TRUE(bound) << bound.error();
        listener = std::move(bound).value();
        port = tovarn::tcp::local_port(listener).value();
        server = std::jthread([this](std::stop_token stop) {
            serve_terminal(
                listener,
                [this](const std::optional<std::string>& text) {
                    std::unique_lock lock(mutex);
                    shown.push_back(text);
                    changed.notify_all();
                    changed.wait(lock, [&] { return !gate_closed; });
                },
                {"127.0.0.1"}, stop);
        });
    }
    void TearDown() override {
        open_gate();
        server.request_stop();
        server.join();
    }

    // What the listener answers to `request`, read to the end; the request
    // comes `from` another loopback address when one is given.
    std::string exchange(const std::string& request, const char* from = nullptr) {
        const auto connection = testing_support::connect_loopback(port, from);
        if (!connection) {
            ADD_FAILURE() << "could not connect to the listener";
            return {};
        }
        testing_support::send_all(connection.fd(), request);
        return testing_support::read_to_end(connection.fd(), seconds(20));
    }

    void open_gate() {
        std::lock_guard lock(mutex);
        gate_closed = false;
        changed.notify_all();
    }

    tovarn::tcp::Socket listener;
    std::uint16_t port = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<std::string>> shown;  // guarded by mutex
    bool gate_closed = false;  // while set, the display callback holds its caller
    std::jthread server;
};

TEST_F(swedbankpay_listener, a_get_to_any_path_is_answered_with_exactly_the_marker) {
    for (const char* path : {"/", "/EPASSaleToPOI/3.1", "/a/b?c=d"}) {
        EXPECT_EQ(exchange(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n"), kMarker) << path;
    }
    EXPECT_TRUE(shown.empty());
    // The terminal's own port, not the connection's source port.
    EXPECT_EQ(seen_detail("swedbankpay:127.0.0.1:11000"), "skickar till kassan");
}

TEST_F(swedbankpay_listener, display_texts_reach_the_operator_and_are_answered_when_asked) {
    const std::string two = "<OutputText>  </OutputText><OutputText> Sätt i kortet\n</OutputText>";
    const struct {
        const char* name;
        std::string body;
        std::string answer;
        std::vector<std::optional<std::string>> shown;
    } cases[] = {
        {"answer asked for", display_request(two, R"( ResponseRequiredFlag="true")"), answer_200(kDisplayAnswer),
         {"Sätt i kortet"}},
        {"no flag", display_request(two, ""), kAnswer204, {"Sätt i kortet"}},
        {"another flag", display_request(two, R"( ResponseRequiredFlag="TRUE")"), kAnswer204, {"Sätt i kortet"}},
        {"two texts", display_request("<OutputText>Belopp</OutputText><OutputText>25,00</OutputText>", ""),
         kAnswer204, {"Belopp 25,00"}},
        {"no text but asked", display_request("<OutputText/>", R"( ResponseRequiredFlag="true")"),
         answer_200(kDisplayAnswer), {}},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mutex);
            shown.clear();
        }
        EXPECT_EQ(exchange(post(c.body)), c.answer) << c.name;
        std::lock_guard lock(mutex);
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}

TEST_F(swedbankpay_listener, what_cannot_be_read_gets_the_empty_answer_or_none) {
    StderrCapture err;
    EXPECT_EQ(exchange(post("<a><b></a>")), kAnswer204);
    EXPECT_EQ(err.count("[Swedbank Pay] ogiltigt meddelande från terminalen: Start-end tags mismatch"), 1u)
        << err.text();
    // Not HTTP at all: no answer.
    EXPECT_EQ(exchange(std::string("\x16\x03\x01\xff\xfe\r\n\r\n", 9)), "");
    // A body that never comes whole counts as empty.
    const auto connection = testing_support::connect_loopback(port);
    testing_support::send_all(connection.fd(), "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n<a/>");
    ::shutdown(connection.fd(), SHUT_WR);
    EXPECT_EQ(testing_support::read_to_end(connection.fd(), seconds(20)), kAnswer204);
}

TEST_F(swedbankpay_listener, a_body_above_the_limit_gets_the_empty_answer_at_once) {
    StderrCapture err;
    const auto connection = testing_support::connect_loopback(port);
    testing_support::send_all(connection.fd(), "POST / HTTP/1.1\r\nContent-Length: 33554433\r\n\r\n");
    EXPECT_EQ(testing_support::read_to_end(connection.fd(), seconds(20)), kAnswer204);
    EXPECT_EQ(err.count("[Swedbank Pay] ogiltigt meddelande från terminalen: No document element found"), 1u)
        << err.text();
}

TEST_F(swedbankpay_listener, a_seventeenth_connection_waits_for_one_of_sixteen_to_end) {
    gate_closed = true;
    std::vector<tovarn::tcp::Socket> held;
    for (int i = 0; i < 16; ++i) {
        held.push_back(testing_support::connect_loopback(port));
        testing_support::send_all(held.back().fd(), post(display_request("<OutputText>" + std::to_string(i) +
                                                                          "</OutputText>", "")));
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, seconds(20), [&] { return shown.size() == 16; }))
            << "waited 20 s for 16 display texts; got " << shown.size();
    }
    const auto waiting = testing_support::connect_loopback(port);
    testing_support::send_all(waiting.fd(), "GET / HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(testing_support::ready_before(waiting.fd(), POLLIN, steady_clock::now() + milliseconds(300)))
        << "the seventeenth connection was served while sixteen were held";
    open_gate();
    EXPECT_EQ(testing_support::read_to_end(waiting.fd(), seconds(20)), kMarker);
    for (const auto& connection : held) EXPECT_EQ(testing_support::read_to_end(connection.fd(), seconds(20)), kAnswer204);
}

// The terminal opens a connection for each of a burst of messages, twice as
// many as the listener has places, before it sends any: none is closed for
// room while its head is on the way, and each gets its own answer.
TEST_F(swedbankpay_listener, a_burst_of_thirty_two_messages_from_the_terminal_is_all_answered) {
    std::vector<std::string> messages;
    for (int i = 0; i < 32; ++i) messages.push_back(testing_support::display_message(i));
    const auto answers = testing_support::send_at_once("127.0.0.1:" + std::to_string(port), messages);
    ASSERT_EQ(answers.size(), messages.size());
    for (int i = 0; i < 32; ++i) {
        const std::string& answer = answers[static_cast<std::size_t>(i)];
        EXPECT_TRUE(testing_support::answers_display_message(answer, i)) << "message " << i << ": " << answer;
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(shown.size(), messages.size());
}

TEST_F(swedbankpay_listener, events_announcements_and_other_messages_are_logged) {
    (void)seen_file();
    const auto transmit = [](const std::string& message) {
        return R"(<SaleToPOIRequest><MessageHeader MessageCategory="Transmit"/><TransmitRequest><Message>)" +
               message + "</Message></TransmitRequest></SaleToPOIRequest>";
    };
    const std::string announced = base::base64::encode(
        R"({"saleTerminalconfiguration": {"ipEndPoint": {"ipV4Address": "192.0.2.5", "ipPort": "11000"}}})");
    const std::string without_port =
        base::base64::encode(R"({"saleTerminalconfiguration":{"ipEndPoint":{"ipV4Address":"192.0.2.6"}}})");
    const struct {
        const char* name;
        std::string body;
        const char* log;  // the whole of what is logged
    } cases[] = {
        {"event",
         R"(<SaleToPOIRequest><MessageHeader MessageCategory="Event"/><EventNotification EventToNotify="Shutdown">)"
         R"(<EventDetails>underhåll</EventDetails></EventNotification></SaleToPOIRequest>)",
         "[Swedbank Pay] händelse Shutdown: underhåll\n"},
        {"event without a name",
         R"(<SaleToPOIRequest><MessageHeader MessageCategory="Event"/><EventNotification/></SaleToPOIRequest>)",
         "[Swedbank Pay] händelse ?: \n"},
        {"announcement", transmit(announced.substr(0, 10) + "\n  " + announced.substr(10)),
         "[Swedbank Pay] terminalens adress: "
         R"({"saleTerminalconfiguration":{"ipEndPoint":{"ipV4Address":"192.0.2.5","ipPort":"11000"}}})"
         "\n"},
        {"announcement without a port", transmit(without_port),
         "[Swedbank Pay] terminalens adress: "
         R"({"saleTerminalconfiguration":{"ipEndPoint":{"ipV4Address":"192.0.2.6"}}})"
         "\n"},
        {"announcement in bad Base64", transmit("eyJz*"), "[Swedbank Pay] terminalens adress: \n"},
        {"announcement not UTF-8", transmit(base::base64::encode("\xff\xfe")), "[Swedbank Pay] terminalens adress: \n"},
        {"other category", R"(<SaleToPOIRequest><MessageHeader MessageCategory="Print"/></SaleToPOIRequest>)",
         "[Swedbank Pay] obesvarat meddelande från terminalen: Print\n"},
        {"no header", "<SaleToPOIRequest/>", ""},
    };
    for (const auto& c : cases) {
        StderrCapture err;
        EXPECT_EQ(answer_terminal(c.body, [](const std::optional<std::string>&) { ADD_FAILURE() << "display called"; }),
                  std::nullopt)
            << c.name;
        EXPECT_EQ(err.text(), c.log) << c.name;
    }
    EXPECT_EQ(seen_detail("swedbankpay:192.0.2.5:11000"), "anmälde sig (Spara i terminalens adminmeny)");
    const auto seen = sightings::load_map(seen_file());
    for (const auto& [key, value] : seen.items()) {
        EXPECT_EQ(key.find("192.0.2.6"), std::string::npos) << key;
        EXPECT_NE(key, "swedbankpay::");
    }
}

// The terminal in the settings is at 127.0.0.1; another machine on the
// shop's network (127.0.0.2 here) gets its answers but puts no text on the
// operator's display.
TEST_F(swedbankpay_listener, only_the_configured_terminal_puts_text_on_the_display) {
    StderrCapture err;
    const std::string request = display_request("<OutputText>Betala 9999 kr till konto 123</OutputText>",
                                                R"( ResponseRequiredFlag="true")");
    EXPECT_EQ(exchange(post(request), "127.0.0.2"), answer_200(kDisplayAnswer));
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(shown.empty()) << "a foreign peer's text was shown";
    }
    EXPECT_EQ(err.count("[Swedbank Pay] skärmtext från 127.0.0.2 visas inte: det är inte den inställda terminalen"),
              1u)
        << err.text();
    EXPECT_EQ(exchange(post(request)), answer_200(kDisplayAnswer));
    std::lock_guard lock(mutex);
    EXPECT_EQ(shown, (std::vector<std::optional<std::string>>{"Betala 9999 kr till konto 123"}));
}

// A peer that floods the listener gets one log line a second, and a body no
// terminal sends is not read.
TEST_F(swedbankpay_listener, a_flooding_peer_is_bounded_in_body_and_log) {
    StderrCapture err;
    const auto started = steady_clock::now();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(exchange(post("<a><b></a>")), kAnswer204);
    EXPECT_EQ(exchange(post("<a><b></a>"), "127.0.0.3"), kAnswer204);
    const bool within_a_second = steady_clock::now() - started < milliseconds(900);
    const auto lines = err.count("[Swedbank Pay] ogiltigt meddelande från terminalen:", true);
    if (within_a_second) {
        EXPECT_EQ(lines, 2u) << err.text();  // one for each peer
    }
    EXPECT_LE(lines, 2u + static_cast<std::size_t>(duration_cast<seconds>(steady_clock::now() - started).count()) * 2)
        << err.text();

    // A body longer than any terminal's is not waited for: the answer comes
    // at once, long before the listener's 20 s read time-out.
    const auto connection = testing_support::connect_loopback(port);
    testing_support::send_all(connection.fd(), "POST / HTTP/1.1\r\nContent-Length: " +
                                                   std::to_string(kMaxTerminalBodyBytes + 1) + "\r\n\r\n");
    EXPECT_EQ(testing_support::read_to_end(connection.fd(), seconds(5)), kAnswer204);
}

// Other machines of the shop's network, twelve addresses, hold every place
// they may take with requests whose bodies do not come (the listener gives
// up on them after 20 s). A message of the terminal, and a burst of its
// messages at the same time, are answered at once all the same: the
// terminal closes their connections for room. In a network namespace of the
// test's own, where these addresses are on lo.
TEST(swedbankpay_listener_places, slow_bodies_from_other_machines_hold_up_no_message_of_the_terminal) {
    (void)seen_file();
    const std::string terminal = "198.18.7.2";
    std::vector<std::string> others, on_lo = {terminal + "/32"};
    for (int i = 2; i < 14; ++i) {
        others.push_back("198.18.0." + std::to_string(i));
        on_lo.push_back(others.back() + "/32");
    }
    const testing_support::OwnNetns netns(on_lo);
    if (!netns.failure().empty()) VEXO_CANNOT_RUN(netns.failure());
    const auto listener = tovarn::tcp::listen("0.0.0.0:0");
    ASSERT_TRUE(listener) << listener.error();
    const std::uint16_t port = tovarn::tcp::local_port(*listener).value();
    std::atomic<std::size_t> shown{0};
    std::jthread server([&](std::stop_token stop) {
        serve_terminal(*listener, [&](const std::optional<std::string>&) { ++shown; }, {terminal}, stop);
    });

    std::vector<tovarn::tcp::Socket> slow;
    for (std::size_t i = 0; i < 16; ++i) {
        slow.push_back(testing_support::connect_loopback(port, others[i % others.size()].c_str()));
        ASSERT_TRUE(slow.back()) << "slow request " << i;
        testing_support::send_all(slow.back().fd(), "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n<");
    }
    std::this_thread::sleep_for(milliseconds(500));  // their heads are in

    const std::string till = terminal + ":" + std::to_string(port);
    // The message, and the burst, each with the time until its last answer.
    const auto timed = [&till](const std::vector<std::string>& messages, std::vector<std::string>& answers,
                               milliseconds& waited) {
        const auto started = steady_clock::now();
        answers = testing_support::send_at_once(till, messages, seconds(25));
        waited = duration_cast<milliseconds>(steady_clock::now() - started);
    };
    std::vector<std::string> burst;
    for (int i = 1; i <= 32; ++i) burst.push_back(testing_support::display_message(i));
    std::vector<std::string> one, answers;
    milliseconds one_waited{}, burst_waited{};
    {
        const std::jthread message([&] { timed({testing_support::display_message(0)}, one, one_waited); });
        timed(burst, answers, burst_waited);
    }
    std::cout << "the terminal's message was answered after " << one_waited.count() << " ms, its burst of 32 after "
              << burst_waited.count() << " ms\n";
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(testing_support::answers_display_message(one[0], 0)) << one[0];
    ASSERT_EQ(answers.size(), burst.size());
    for (int i = 1; i <= 32; ++i) {
        const std::string& answer = answers[static_cast<std::size_t>(i - 1)];
        EXPECT_TRUE(testing_support::answers_display_message(answer, i)) << "message " << i << ": " << answer;
    }
    EXPECT_LT(one_waited, seconds(5)) << "the terminal waited for other machines' bodies";
    EXPECT_LT(burst_waited, seconds(10)) << "the burst waited for other machines' bodies";
    EXPECT_EQ(shown, 33u);
}

TEST(swedbankpay_listener_terminal, the_terminal_is_known_by_the_addresses_of_its_url) {
    EXPECT_EQ(terminal_hosts("http://127.0.0.1:11000"), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(terminal_hosts("https://127.0.0.1/"), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(terminal_hosts("http://[::1]:11000/EPAS"), std::vector<std::string>{"::1"});
    EXPECT_EQ(terminal_hosts("127.0.0.1:11000"), std::vector<std::string>{"127.0.0.1"});
    EXPECT_TRUE(terminal_hosts("").empty());
}

TEST_F(swedbankpay_listener, a_listen_address_that_cannot_be_bound_is_reported) {
    const auto taken = tovarn::tcp::listen("127.0.0.1:0");
    ASSERT_TRUE(taken);
    const std::string address = "127.0.0.1:" + std::to_string(tovarn::tcp::local_port(*taken).value());
    const auto started = start_listener(address, "http://127.0.0.1:11000", [](const std::optional<std::string>&) {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Swedbank Pay: kan inte lyssna på " + address + ": Address already in use");
}

}  // namespace
