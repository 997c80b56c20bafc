#include "pellico/src/scanner_forward.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "pellico/src/pause.hpp"
#include "tests/pellico/async_runner.hpp"
#include "tests/pellico/printer_listeners.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/stderr_capture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using pellico::scanner_forward::FramedLine;
using pellico::scanner_forward::LineFramer;
using testing_support::HttpTestServer;
using testing_support::ScriptedAnswer;
using testing_support::StderrCapture;

FramedLine line(std::string text) { return {std::move(text), false}; }
const FramedLine too_long{{}, true};

struct FramingCase {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<FramedLine> lines;
};

TEST(device_forward, LineFramerCutsChunksIntoTrimmedLines) {
    const std::string long_line(4097, 'x');
    const std::string longest_kept(4096, 'y');
    const std::vector<FramingCase> cases{
        {"CR LF ends one line", {"12345\r\n"}, {line("12345")}},
        {"a line over two chunks", {"123", "45\n"}, {line("12345")}},
        {"a line over many chunks", {"1", "2", "3", "4", "5", "\r"}, {line("12345")}},
        {"blank lines are none", {"\r\n\r\n"}, {}},
        {"white space only is none", {" \t \r\n\xC2\xA0\n"}, {}},
        {"spaces and tabs around the code", {" \t12345\t \r\n"}, {line("12345")}},
        {"no-break spaces around the code", {"\xC2\xA0" "12345\xE3\x80\x80\n"}, {line("12345")}},
        {"lone CR and lone LF", {"A\rB\n"}, {line("A"), line("B")}},
        {"LF CR is one line and an empty one", {"A\n\rB\r"}, {line("A"), line("B")}},
        {"a byte FF", {"12\xFF" "34\n"}, {line("12\xEF\xBF\xBD" "34")}},
        {"a sequence cut short", {"\xE2\x82\x41\n"}, {line("\xEF\xBF\xBD" "A")}},
        {"a character split over chunks", {"\xC3", "\xA5\n"}, {line("\xC3\xA5")}},
        {"no line end is never a line", {"12345", "67890", "abc"}, {}},
        {"4096 bytes are a line", {longest_kept + "\n"}, {line(longest_kept)}},
        {"4097 bytes are dropped through their line end", {long_line, "\r\nok\r\n"}, {too_long, line("ok")}},
        {"a long line in one chunk with its end", {long_line + "\nok\n"}, {too_long, line("ok")}},
        {"a long line over many chunks is dropped once",
         {std::string(3000, 'x'), std::string(3000, 'x'), std::string(3000, 'x'), "tail\nok\n"},
         {too_long, line("ok")}},
    };
    for (const auto& c : cases) {
        LineFramer framer;
        std::vector<FramedLine> got;
        for (const auto& chunk : c.chunks) {
            for (auto& l : framer.feed(chunk)) got.push_back(std::move(l));
        }
        EXPECT_EQ(got, c.lines) << c.what;
    }
}

TEST(device_forward, TheRestOfALineStaysPendingBetweenFeeds) {
    LineFramer framer;
    EXPECT_EQ(framer.feed("A\nB"), std::vector<FramedLine>{line("A")});
    EXPECT_EQ(framer.feed("C\n"), std::vector<FramedLine>{line("BC")});
    EXPECT_EQ(framer.feed(std::string(4096, 'z')), std::vector<FramedLine>{});
    EXPECT_EQ(framer.feed("z"), std::vector<FramedLine>{too_long});
    EXPECT_EQ(framer.feed(std::string(10000, 'z')), std::vector<FramedLine>{});
    EXPECT_EQ(framer.feed("\nD\n"), std::vector<FramedLine>{line("D")});
}

base::http::Client event_client() {
    return std::move(base::http::Client::create({.timeout = pellico::scanner_forward::event_timeout})).value();
}

// Sends one event on a thread of its own; fails the test when it is not
// done within 10 s.
void send_within_bound(const std::string& till, const std::string& value) {
    auto sent = std::async(std::launch::async, [&] {
        auto client = event_client();
        pellico::scanner_forward::send_event(client, till, "scanner", value);
    });
    ASSERT_EQ(sent.wait_for(10s), std::future_status::ready) << "send_event to " << till << " never returned";
}

TEST(device_forward, AnEventIsOnePostOfTypeAndValueToTheTill) {
    HttpTestServer till;
    till.answer(ScriptedAnswer{200, "{}"});
    StderrCapture log;
    send_within_bound(till.base_url() + "//", "12345");
    const auto requests = till.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/device_event");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].body, R"({"device_type":"scanner","value":"12345"})");
    EXPECT_EQ(log.text(), "") << "a delivered event says nothing";
}

TEST(device_forward, AFailedEventGivesOneLineAndNoRetry) {
    HttpTestServer refusing;
    refusing.answer(ScriptedAnswer{500, "{}"});
    HttpTestServer silent;
    silent.answer(ScriptedAnswer::silence());
    const auto closed = "http://127.0.0.1:" + std::to_string(testing_support::unused_loopback_port());
    struct Case {
        std::string till;
        std::string line_start;
        const HttpTestServer* server;
    };
    const std::vector<Case> cases{
        {refusing.base_url(),
         "[Device] " + refusing.base_url() + "/device_event responded with 500 Internal Server Error - dropping this event",
         &refusing},
        {closed, "[Device] could not reach " + closed + "/device_event: ", nullptr},
        {silent.base_url() + "/", "[Device] could not reach " + silent.base_url() + "/device_event: ", &silent},
        {"not a url", "[Device] could not reach not a url/device_event: ", nullptr},
    };
    for (const auto& c : cases) {
        StderrCapture log;
        send_within_bound(c.till, "12345");
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << c.till << ": " << log.text();
        EXPECT_EQ(lines[0].rfind(c.line_start, 0), 0u) << lines[0];
        EXPECT_TRUE(lines[0].ends_with(" - dropping this event")) << lines[0];
        if (c.server) {
            EXPECT_EQ(c.server->requests().size(), 1u) << c.till << " was asked again";
        }
    }
}

// Lines 100000, 100001, ... in chunks of about 900 bytes, as a port reads them.
void broadcast_lines(pellico::serial_bridge::SerialHub& hub, int count) {
    std::string chunk;
    for (int i = 0; i < count; ++i) {
        chunk += std::to_string(100000 + i) + "\r\n";
        if (chunk.size() > 900) hub.broadcast({chunk.begin(), chunk.end()}), chunk.clear();
    }
    hub.broadcast({chunk.begin(), chunk.end()});
}

// Ends once `done` holds, polled every 10 ms, or after `limit`.
pellico_test::asio::awaitable<void> until(std::function<bool()> done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) co_await pellico::pause(10ms);
}

// The most connections the printer-shaped till had open at once.
std::size_t most_open_at_once(const std::vector<std::string>& events) {
    std::size_t open = 0, most = 0;
    for (const auto& e : events) {
        if (e.rfind("open ", 0) == 0) most = std::max(most, ++open);
        if (e.rfind("close ", 0) == 0) --open;
    }
    return most;
}

TEST(device_forward, ATillThatNeverAnswersHoldsOneEventAndTheQueueIsBounded) {
    // Accepts and reads every connection and never answers.
    testing_support::RecordingPrinter till;
    StderrCapture log;
    {
        pellico_test::AsyncRunner runner(1);
        auto hub = std::make_shared<pellico::serial_bridge::SerialHub>(pellico::config::SerialPortConfig{"/dev/null", 9600},
                                                                      false);
        pellico::scanner_forward::Forwarder forwarder(hub, "http://" + till.address(), "scanner");
        broadcast_lines(*hub, 300);
        runner.run(forwarder.forward() || pellico::pause(2s));
        ASSERT_EQ(log.count("[Device] read (scanner): ", true), 300u) << log.text();
    }  // the forwarder stops here: its waiting events go, its sender ends

    // One being sent, 256 waiting, the other 43 dropped.
    EXPECT_EQ(log.count("[Device] 256 events waiting - dropping this event"), 43u);
    const auto events = till.events();
    EXPECT_EQ(most_open_at_once(events), 1u);
    const auto opened = std::count_if(events.begin(), events.end(), [](const auto& e) { return e.rfind("open", 0) == 0; });
    EXPECT_LE(opened, 2) << "waiting events were sent after the forwarder stopped";
    EXPECT_TRUE(till.wait_closed(static_cast<std::size_t>(opened))) << "connections to the till left open";
}

// Lines once went to the till on eight connections at once and arrived out
// of order (11 of 200 swapped); a scanner's lines now reach the till in the
// order they were scanned, also when the till takes its time over each.
TEST(hostile_scanner, LinesReachTheTillInTheOrderTheyWereRead) {
    HttpTestServer till(testing_support::Connections::ThreadEach);
    std::atomic<int> answered{0};
    till.answer_with([&answered](const testing_support::ReceivedRequest&) {
        // A till whose answers take uneven times, as a busy one's do.
        std::this_thread::sleep_for(std::chrono::microseconds(answered++ % 7 * 300));
        return ScriptedAnswer{200, "{}"};
    });
    StderrCapture log;
    {
        pellico_test::AsyncRunner runner(1);
        auto hub = std::make_shared<pellico::serial_bridge::SerialHub>(
            pellico::config::SerialPortConfig{"/dev/null", 9600}, false);
        pellico::scanner_forward::Forwarder forwarder(hub, till.base_url(), "scanner");
        broadcast_lines(*hub, 200);
        runner.run(forwarder.forward() || until([&till] { return till.requests().size() >= 200; }, 60s));
    }
    std::vector<std::string> expected, got;
    for (int i = 0; i < 200; ++i)
        expected.push_back(R"({"device_type":"scanner","value":")" + std::to_string(100000 + i) + "\"}");
    for (const auto& request : till.requests()) got.push_back(request.body);
    EXPECT_EQ(got, expected);
}

// Control bytes a device sends once went raw into the log, where they move
// a terminal's cursor, clear its screen or forge a log line of their own. The
// log shows them escaped; the till still gets the line as it was read.
TEST(hostile_scanner, ControlBytesAreEscapedInTheLog) {
    const struct {
        std::string read;
        std::string logged;
    } cases[] = {
        {"\x1b[2J\x1b[1;1H12345", "\\u{1b}[2J\\u{1b}[1;1H12345"},
        {"123\x07"
         "45\x7f",
         "123\\u{7}45\\u{7f}"},
        {"\xC2\x9B"
         "31m42",
         "\\u{9b}31m42"},  // the one-character CSI of C1
        {"ok\x0b[Device] read (scanner): 999", "ok\\u{b}[Device] read (scanner): 999"},
        {"C:\\u{1b}", "C:\\\\u{1b}"},
        {"bl\xC3\xA5"
         "b\xC3\xA4r",
         "bl\xC3\xA5"
         "b\xC3\xA4r"},
    };
    for (const auto& c : cases) EXPECT_EQ(pellico::scanner_forward::as_logged(c.read), c.logged) << c.logged;

    HttpTestServer till;
    till.answer(ScriptedAnswer{200, "{}"});
    StderrCapture log;
    {
        pellico_test::AsyncRunner runner(1);
        auto hub = std::make_shared<pellico::serial_bridge::SerialHub>(
            pellico::config::SerialPortConfig{"/dev/null", 9600}, false);
        pellico::scanner_forward::Forwarder forwarder(hub, till.base_url(), "scanner");
        const std::string scanned =
            "\x1b]0;owned\x07"
            "73\x1b[8m\r\n";
        hub->broadcast({scanned.begin(), scanned.end()});
        runner.run(forwarder.forward() || until([&till] { return !till.requests().empty(); }, 10s));
    }
    EXPECT_EQ(log.text(), "[Device] read (scanner): \\u{1b}]0;owned\\u{7}73\\u{1b}[8m\n");
    ASSERT_EQ(till.requests().size(), 1u);
    EXPECT_EQ(till.requests()[0].body,
              R"({"device_type":"scanner","value":"\u001b]0;owned\u000773\u001b[8m"})");
}

}  // namespace
