#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "samport/src/client.hpp"
#include "src/tcp.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/samport_terminal_fake.hpp"

namespace {

using namespace std::chrono_literals;
using samport::Reply;
using samport::SamportClient;
using samport::SamportConfig;
using testing::ElementsAre;
using testing::MatchesRegex;
using testing::StartsWith;
using testing_support::SamportTerminalFake;
using testing_support::TerminalAnswer;
using testing_support::TerminalSignature;

constexpr auto kTestTimeout = 1s;

SamportClient client_for(const std::string& url, samport::Clock clock = samport::Clock()) {
    auto client = SamportClient::new_(SamportConfig{url, "ik", "hemlig"}, std::move(clock), kTestTimeout);
    EXPECT_TRUE(client) << client.error();
    return std::move(client).value();
}

// The lines the fake recorded, without those libcurl adds on its own.
std::vector<std::string> own_lines(const testing_support::TerminalRequest& request) {
    std::vector<std::string> lines;
    for (const auto& line : request.header_lines) {
        if (!line.starts_with("Host: ") && !line.starts_with("Content-Length: ")) lines.push_back(line);
    }
    return lines;
}

TEST(samport_client, signs_every_request_and_sends_exactly_its_own_headers) {
    SamportTerminalFake terminal("ik", "hemlig");
    terminal.answer({TerminalAnswer{200, R"({"ok":true})"}});
    auto client = client_for(terminal.url());

    nlohmann::ordered_json body = {{"b", 1}, {"a", {1, "å"}}};
    ASSERT_TRUE(client.call("POST", "/Prints", body));
    ASSERT_TRUE(client.call("GET", "/Status", std::nullopt));
    ASSERT_TRUE(client.call("DELETE", "/Transactions/7", std::nullopt));

    const auto requests = terminal.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) EXPECT_TRUE(r.hash_accepted) << r.method << " " << r.target;
    EXPECT_EQ(requests[0].target, "/api/v2/Prints");
    EXPECT_EQ(requests[0].body, "{\"b\":1,\"a\":[1,\"\xC3\xA5\"]}") << "compact, in the body's own key order";
    const std::string authorization = "Authorization: Samport-Keyed-Hash-v1 "
                                      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z "
                                      "[A-Za-z0-9+/]{43}=";
    EXPECT_THAT(own_lines(requests[0]),
                ElementsAre(MatchesRegex(authorization), "Integration-Key: ik", "User-Agent: tovarn/0.1.0",
                            "Content-Type: application/json"));

    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, "/api/v2/Status");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_THAT(own_lines(requests[1]),
                ElementsAre(MatchesRegex(authorization), "Integration-Key: ik", "User-Agent: tovarn/0.1.0"));
    EXPECT_EQ(requests[2].method, "DELETE");
    EXPECT_THAT(own_lines(requests[2]),
                ElementsAre(MatchesRegex(authorization), "Integration-Key: ik", "User-Agent: tovarn/0.1.0"));
    // One client's stamps never repeat, even within one millisecond.
    EXPECT_NE(requests[1].header_lines, requests[2].header_lines);
}

// What a call gives: a verified reply (status and body) or an error text.
using Outcome = std::variant<Reply, std::string>;

TEST(samport_client, only_answers_that_prove_the_key_count) {
    const auto answer = [](int status, std::string body, TerminalSignature signature = TerminalSignature::Signed,
                           std::string header = "") {
        TerminalAnswer a{status, std::move(body), signature, std::move(header)};
        return a;
    };
    const auto stamped = [&](std::string stamp) {
        TerminalAnswer a = answer(200, "{}");
        a.timestamp = std::move(stamp);
        return a;
    };
    const std::string unverified = "kortterminalens svar kunde inte verifieras (Server-Authorization)";
    const std::string refused = "kortterminalen godtar inte nycklarna (401): ";
    const struct {
        TerminalAnswer answer;
        Outcome outcome;
    } cases[] = {
        {answer(200, R"({"x":1})"), Reply{200, R"({"x":1})"}},
        {answer(500, R"({"description":"kaputt"})"), Reply{500, R"({"description":"kaputt"})"}},
        {answer(200, "not json"), Reply{200, "not json"}},
        {answer(200, "{\"t\":\"a\xFF" "b\"}"), Reply{200, "{\"t\":\"a\xEF\xBF\xBD" "b\"}"}},
        {stamped("a\tb"), Reply{200, "{}"}},
        {answer(500, "{}", TerminalSignature::Absent), unverified},
        {answer(200, "{}", TerminalSignature::WrongKey), unverified},
        {answer(200, "{}", TerminalSignature::Malformed, "samport-keyed-hash-v1 {ts} {hash}"), unverified},
        {answer(200, "{}", TerminalSignature::Malformed, "Samport-Keyed-Hash-v1  {ts} {hash}"), unverified},
        {answer(200, "{}", TerminalSignature::Malformed, "Samport-Keyed-Hash-v1 {ts} {hash} x"), unverified},
        {answer(200, "{}", TerminalSignature::Malformed, "Samport-Keyed-Hash-v1\t{ts} {hash}"), unverified},
        {answer(200, "{}", TerminalSignature::Malformed, "Samport-Keyed-Hash-v1 {ts}"), unverified},
        {stamped("2026-01-01T00:00:00.000Z\x7F"), unverified},
        {stamped("2026-01-01T00:00:00.000Z\xC3\xA9"), unverified},
        // A refusal of the keys is reported before any signature is looked at.
        {answer(401, R"({"errors":["bad key","expired"]})", TerminalSignature::Absent), refused + "bad key; expired"},
        {answer(401, R"({"errors":["bad key",2,"expired"]})"), refused + "bad key; expired"},
        {answer(401, R"({"errors":[1]})", TerminalSignature::Absent), refused},
        {answer(401, R"({"errors":[],"description":"x"})", TerminalSignature::Absent), refused + "x"},
        {answer(401, R"({"description":"x"})", TerminalSignature::WrongKey), refused + "x"},
        {answer(401, "nope", TerminalSignature::Absent), refused + "nope"},
        {answer(401, "", TerminalSignature::Absent), refused},
    };
    SamportTerminalFake terminal("ik", "hemlig");
    auto client = client_for(terminal.url());
    for (const auto& c : cases) {
        terminal.answer({c.answer});
        const auto got = client.call("POST", "/Prints", nlohmann::ordered_json::object());
        const std::string shown = std::to_string(c.answer.status) + " " + c.answer.body + " [" + c.answer.header + "]";
        if (const auto* reply = std::get_if<Reply>(&c.outcome)) {
            ASSERT_TRUE(got) << shown << ": " << got.error();
            EXPECT_EQ(got->status, reply->status) << shown;
            EXPECT_EQ(got->body, reply->body) << shown;
        } else {
            ASSERT_FALSE(got) << shown;
            EXPECT_EQ(got.error(), std::get<std::string>(c.outcome)) << shown;
        }
    }
    for (const auto& r : terminal.requests()) EXPECT_TRUE(r.hash_accepted);
}

TEST(samport_client, reply_json_and_error_text) {
    EXPECT_EQ(Reply({200, R"({"a":[1]})"}).json(), nlohmann::json::parse(R"({"a":[1]})"));
    EXPECT_TRUE(Reply({200, "not json"}).json().is_null());
    EXPECT_TRUE(Reply({200, ""}).json().is_null());

    const struct {
        std::string body;
        std::string text;
    } cases[] = {
        {R"({"errors":["a","b"],"description":"d"})", "a; b"},
        {R"({"errors":[1,{"x":"y"}],"description":"d"})", ""},
        {R"({"errors":[],"description":"d"})", "d"},
        {R"({"errors":"a","description":"d"})", "d"},
        {R"({"description":5})", R"({"description":5})"},
        {R"(["errors"])", R"(["errors"])"},
        {"nope", "nope"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(samport::error_text(c.body), c.text) << c.body;
}

TEST(samport_client, other_verbs_send_nothing_but_still_use_up_a_stamp) {
    SamportTerminalFake terminal("ik", "hemlig");
    const auto fixed = std::chrono::system_clock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1));
    auto client = client_for(terminal.url(), samport::Clock([fixed] { return fixed; }));
    for (const std::string verb : {"PUT", "get", "PATCH", ""}) {
        const auto refused = client.call(verb, "/Prints", std::nullopt);
        ASSERT_FALSE(refused) << verb;
        EXPECT_EQ(refused.error(), "okänt HTTP-verb " + verb);
    }
    EXPECT_TRUE(terminal.requests().empty());
    ASSERT_TRUE(client.call("GET", "/Status", std::nullopt));
    ASSERT_EQ(terminal.requests().size(), 1u);
    EXPECT_THAT(terminal.requests()[0].header_lines,
                testing::Contains(StartsWith("Authorization: Samport-Keyed-Hash-v1 2026-03-01T00:00:00.004Z ")));
}

TEST(samport_client, a_terminal_that_does_not_answer) {
    auto refused = client_for("http://127.0.0.1:" + std::to_string(testing_support::unused_loopback_port()) +
                              "/api/v2");
    const auto closed = refused.call("GET", "/Status", std::nullopt);
    ASSERT_FALSE(closed);
    EXPECT_THAT(closed.error(), StartsWith("kortterminalen svarar inte: "));

    SamportTerminalFake terminal("ik", "hemlig");
    terminal.answer({TerminalAnswer::silence()});
    auto waiting = client_for(terminal.url());
    const auto silent = waiting.call("POST", "/Prints", nlohmann::ordered_json::object());
    ASSERT_FALSE(silent);
    EXPECT_THAT(silent.error(), StartsWith("kortterminalen svarar inte: "));
}

TEST(samport_client, an_answer_cut_short_cannot_be_read) {
    auto listener = tovarn::tcp::listen("127.0.0.1:0");
    ASSERT_TRUE(listener) << listener.error();
    const auto port = tovarn::tcp::local_port(*listener);
    ASSERT_TRUE(port);
    std::thread peer([&] {
        auto connection = tovarn::tcp::accept(*listener);
        if (!connection) return;
        char request[4096];
        // The GET has no body: its head is all there is to read.
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(connection->fd(), request, sizeof request, 0);
            if (n <= 0) return;
            head.append(request, static_cast<std::size_t>(n));
        }
        testing_support::send_all(connection->fd(), "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
    });
    auto client = client_for("http://127.0.0.1:" + std::to_string(*port) + "/api/v2");
    const auto cut = client.call("GET", "/Status", std::nullopt);
    tovarn::tcp::shutdown(*listener);
    peer.join();
    ASSERT_FALSE(cut);
    EXPECT_THAT(cut.error(), StartsWith("svaret från kortterminalen gick inte att läsa: "));
}

}  // namespace
