#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/src/http_client.hpp"
#include "tests/support/http_test_server.hpp"

namespace {

using base::http::Client;
using base::http::Request;
using testing_support::HttpTestServer;
using testing_support::ReceivedRequest;
using testing_support::ScriptedAnswer;

Client client(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    return Client::create({timeout}).value();
}

TEST(http_client, sends_method_target_headers_and_body_and_reads_the_answer) {
    HttpTestServer server;
    server.answer_with([](const ReceivedRequest& r) {
        return ScriptedAnswer{201, "echo:" + r.method + " " + r.target + " " + r.body, "text/plain"};
    });
    auto c = client();

    auto got = c.get(server.base_url() + "/products/AB%2F12?x=1");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->status, 201);
    EXPECT_EQ(got->body, "echo:GET /products/AB%2F12?x=1 ");
    ASSERT_NE(got->header("content-TYPE"), nullptr);
    EXPECT_EQ(*got->header("Content-Type"), "text/plain");
    EXPECT_EQ(got->header("X-Missing"), nullptr);

    const std::string big(100000, 'x');  // large enough that curl would otherwise wait for "100 Continue"
    auto posted = c.post(server.base_url() + "/products", big, "application/json");
    ASSERT_TRUE(posted) << posted.error().message;
    EXPECT_EQ(posted->body, "echo:POST /products " + big);

    auto deleted = c.delete_(server.base_url() + "/products/A");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->body, "echo:DELETE /products/A ");

    auto put = c.send(Request{"PUT", server.base_url() + "/x", {{"Authorization", "Bearer k"}}, ""});
    ASSERT_TRUE(put);
    EXPECT_EQ(put->body, "echo:PUT /x ");

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[1].header("Expect"), "");
    EXPECT_EQ(seen[1].body.size(), big.size());
    EXPECT_EQ(seen[2].header("Content-Type"), "");
    EXPECT_EQ(seen[3].header("Authorization"), "Bearer k");
    EXPECT_EQ(seen[3].header("Content-Length"), "0");
}

TEST(http_client, every_status_is_an_answer) {
    HttpTestServer server;
    for (int status : {204, 403, 404, 500, 503}) {
        server.answer(ScriptedAnswer{status, status == 204 ? "" : R"({"error":"x"})"});
        auto got = client().get(server.base_url() + "/");
        ASSERT_TRUE(got) << status;
        EXPECT_EQ(got->status, status);
    }
}

TEST(http_client, transport_failures_are_errors) {
    auto refused = client().get("http://127.0.0.1:" + std::to_string(testing_support::unused_loopback_port()) + "/");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("Failed to connect to 127.0.0.1"), std::string::npos) << refused.error().message;

    HttpTestServer server;
    server.answer(ScriptedAnswer::silence());
    auto late = client(std::chrono::milliseconds(200)).get(server.base_url() + "/");
    ASSERT_FALSE(late);
    EXPECT_NE(late.error().message.find("timed out"), std::string::npos) << late.error().message;

    for (const char* url : {"", "not a url", "file:///etc/passwd", "ftp://127.0.0.1/"}) {
        auto bad = client().get(url);
        EXPECT_FALSE(bad) << url;
    }
}

TEST(http_client, a_request_may_bring_its_own_time_out_and_drop_the_answer_body) {
    HttpTestServer server;
    server.answer(ScriptedAnswer::silence());
    base::http::RequestOptions short_wait;
    short_wait.timeout = std::chrono::milliseconds(200);
    auto late = client(std::chrono::milliseconds(60000))
                    .send(Request{"POST", server.base_url() + "/x", {}, "{}"}, short_wait);
    ASSERT_FALSE(late);
    EXPECT_NE(late.error().message.find("timed out"), std::string::npos) << late.error().message;

    server.answer(ScriptedAnswer{200, std::string(5000, 'x')});
    base::http::RequestOptions quiet;
    quiet.discard_body = true;
    auto got = client().send(Request{"GET", server.base_url() + "/x", {}, ""}, quiet);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, "");
}

TEST(http_client, sends_the_path_as_given) {
    HttpTestServer server;
    server.answer(ScriptedAnswer{204});
    auto c = client();
    ASSERT_TRUE(c.get(server.base_url() + "//a/../b/./c"));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "//a/../b/./c");
}

TEST(http_client, header_line_breaks_are_refused_before_sending) {
    HttpTestServer server;
    server.answer(ScriptedAnswer{204});
    const std::string url = server.base_url() + "/x";
    for (const std::string& value :
         std::vector<std::string>{"a\r\nX-Evil: 1", "a\nb", "a\rb", std::string("a\0b", 3)}) {
        auto got = client().send(Request{"POST", url, {{"X-Export-Name", value}}, "x"});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, "invalid header value");
    }
    auto bad_name = client().send(Request{"POST", url, {{"X-A\r\nB", "v"}}, "x"});
    ASSERT_FALSE(bad_name);
    EXPECT_EQ(bad_name.error().message, "invalid header name");
    EXPECT_TRUE(server.requests().empty());
}

TEST(http_client, standard_reason_phrases) {
    EXPECT_EQ(base::http::status_text(500), "500 Internal Server Error");
    EXPECT_EQ(base::http::status_text(404), "404 Not Found");
    EXPECT_EQ(base::http::status_text(200), "200 OK");
    EXPECT_EQ(base::http::status_text(599), "599");
    EXPECT_EQ(base::http::reason_phrase(418), "I'm a teapot");
    EXPECT_EQ(base::http::reason_phrase(0), "");
}

TEST(http_client, percent_encoding_keeps_only_what_it_is_told) {
    using base::http::percent_encode;
    EXPECT_EQ(percent_encode("AB/12", "-._"), "AB%2F12");
    EXPECT_EQ(percent_encode("a~b c", "-._"), "a%7Eb%20c");
    EXPECT_EQ(percent_encode("a~b c", "-._~"), "a~b%20c");
    EXPECT_EQ(percent_encode("å", "-._"), "%C3%A5");
    EXPECT_EQ(percent_encode("Az09-._", "-._"), "Az09-._");
    EXPECT_EQ(percent_encode(std::string("\0\xff%", 3), ""), "%00%FF%25");
    EXPECT_EQ(percent_encode("", ""), "");
}

}  // namespace
