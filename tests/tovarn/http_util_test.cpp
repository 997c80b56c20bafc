#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "src/http_origin.hpp"
#include "src/http_util.hpp"
#include "src/tcp.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/odd_heads.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace http_util = tovarn::http_util;
using http_util::BufferedReader;
using http_util::RequestHead;
using testing_support::TempDir;
using tovarn::tcp::Socket;

// Both ends of a local stream: the server's and the peer's.
struct Pipe {
    Socket server;
    Socket peer;

    Pipe() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        server = Socket(fds[0]);
        peer = Socket(fds[1]);
    }
    // The peer sends the bytes and, when asked, stops sending.
    void send(std::string_view bytes, bool end_sending = true) {
        testing_support::send_all(peer.fd(), bytes);
        if (end_sending) ::shutdown(peer.fd(), SHUT_WR);
    }
    std::string answer() {
        server = Socket();
        return testing_support::read_to_end(peer.fd());
    }
};

base::Result<RequestHead, http_util::HeadFault> head_of(std::string_view bytes) {
    Pipe pipe;
    pipe.send(bytes);
    BufferedReader reader(pipe.server.fd());
    return http_util::read_head(reader);
}

TEST(http_util, the_request_line_gives_method_and_path_as_sent) {
    struct Case {
        std::string bytes;
        std::string method;
        std::string path;
    };
    const Case cases[] = {
        {"GET /state HTTP/1.1\r\n\r\n", "GET", "/state"},
        {"GET\r\n\r\n", "GET", "/"},
        {"\r\n\r\n", "", "/"},
        {"post /a%20b?x=1 HTTP/1.0 extra\r\n\r\n", "post", "/a%20b?x=1"},
        {"  GET \t /x \xC2\xA0HTTP/1.1\r\n\r\n", "GET", "/x"},
        {"GET /no-line-end", "GET", "/no-line-end"},
    };
    for (const auto& c : cases) {
        const auto head = head_of(c.bytes);
        ASSERT_TRUE(head) << c.bytes;
        EXPECT_EQ(head->method, c.method) << c.bytes;
        EXPECT_EQ(head->path, c.path) << c.bytes;
    }
}

TEST(http_util, no_head_when_there_is_nothing_to_answer) {
    EXPECT_FALSE(head_of(""));
    EXPECT_FALSE(head_of("GET /\xff HTTP/1.1\r\n\r\n"));
    // A head above 64 KiB, in the request line or in a header.
    EXPECT_FALSE(head_of("GET /" + std::string(70 * 1024, 'a') + " HTTP/1.1\r\n\r\n"));
    EXPECT_FALSE(head_of("GET / HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n"));
    EXPECT_FALSE(head_of("GET / HTTP/1.1\r\n" +
                         std::string(2000, 'x').append("\r\n").append(std::string(35 * 2002, 'y'))));
}

TEST(http_util, a_head_of_exactly_64_kib_is_read) {
    const std::string start = "GET / HTTP/1.1\r\nX-Pad: ";
    const std::string head =
        start + std::string(http_util::kMaxHeadBytes - start.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(head.size(), http_util::kMaxHeadBytes);
    EXPECT_TRUE(head_of(head));
}

TEST(http_util, content_length_is_digits_with_at_most_a_plus_and_the_last_header_wins) {
    struct Case {
        std::string header;
        std::uint64_t length;
    };
    const Case cases[] = {
        {"Content-Length: 12", 12},
        {"cOnTeNt-LeNgTh:   +12  ", 12},
        {"content-length: -1", 0},
        {"content-length: 1 2", 0},
        {"content-length: abc", 0},
        {"content-length: +", 0},
        {"content-length: ++1", 0},
        {"content-length:", 0},
        {"content-length: 18446744073709551615", 18446744073709551615u},
        {"content-length: 18446744073709551616", 0},
        {"content-length: 5\r\nContent-Length: 7", 7},
        {"content-length: 5\r\nContent-Length: x", 0},
        {"content-length 5", 0},
        {"no colon here\r\ncontent-length: 9", 9},
    };
    for (const auto& c : cases) {
        const auto head = head_of("POST /key_press HTTP/1.1\r\n" + c.header + "\r\n\r\n");
        ASSERT_TRUE(head) << c.header;
        EXPECT_EQ(head->content_length, c.length) << c.header;
    }
}

TEST(http_util, authorization_origin_and_host_are_trimmed_and_absent_when_not_sent) {
    auto head = head_of(
        "GET / HTTP/1.1\r\nAuthorization:   Bearer abc  \r\nORIGIN: http://127.0.0.1:8090\r\n"
        "host:127.0.0.1:8090\r\n\r\n");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->authorization, "Bearer abc");
    EXPECT_EQ(head->origin, "http://127.0.0.1:8090");
    EXPECT_EQ(head->host, "127.0.0.1:8090");

    head = head_of("GET / HTTP/1.1\r\nX-Other: 1\r\n\r\n");
    ASSERT_TRUE(head);
    EXPECT_FALSE(head->authorization);
    EXPECT_FALSE(head->origin);
    EXPECT_FALSE(head->host);
}

// Whatever a header line before it holds, the Origin after it is read, or
// the request is refused whole.
TEST(http_util, every_header_line_is_read_whatever_bytes_its_value_holds) {
    using http_util::HeadFault;
    struct Case {
        std::string what;
        std::string headers;
        std::optional<std::string> origin;  // when the head is read
        std::optional<HeadFault> fault;
    };
    const std::string evil = "Origin: http://evil.example\r\n";
    std::vector<Case> cases = {
        {"a line that is only 0xFF", "\xff\r\n" + evil, "http://evil.example", {}},
        {"an Origin holding 0xFF", "Origin: http://evil.example\xff\r\n", "http://evil.example\xff", {}},
        {"a bare CR ending a line", "X: a\r\r\n" + evil, {}, HeadFault::Malformed},
        {"a name holding a blank", "Or igin: x\r\n" + evil, {}, HeadFault::Malformed},
        {"an empty name", ": x\r\n" + evil, {}, HeadFault::Malformed},
        {"a folded line holding the Origin", "X: 1\r\n " + evil, {}, HeadFault::Malformed},
        {"two Hosts", "Host: 127.0.0.1\r\nHost: evil.example\r\n", {}, HeadFault::Malformed},
        {"two Origins", "Origin: http://127.0.0.1\r\n" + evil, {}, HeadFault::Malformed},
        {"two Origins, the foreign one first",
         evil + "origin: http://127.0.0.1\r\n",
         {},
         HeadFault::Malformed},
    };
    for (const auto& odd : testing_support::odd_heads()) {
        cases.push_back({odd.what, odd.lines + evil,
                         odd.refused ? std::nullopt : std::optional(std::string("http://evil.example")),
                         odd.refused ? std::optional(HeadFault::Malformed) : std::nullopt});
    }
    for (const auto& c : cases) {
        const auto head = head_of("POST /value_documents/credit/1/void HTTP/1.1\r\n" + c.headers +
                                  "Content-Length: 2\r\n\r\n{}");
        if (c.fault) {
            ASSERT_FALSE(head) << c.what;
            EXPECT_EQ(head.error(), *c.fault) << c.what;
            continue;
        }
        ASSERT_TRUE(head) << c.what;
        EXPECT_EQ(head->origin, c.origin) << c.what;
        EXPECT_EQ(head->content_length, 2u) << c.what;
    }
    // The header value is kept byte for byte.
    const auto head = head_of("GET / HTTP/1.1\r\nAuthorization: Basic \xe5\xe4\xf6\r\n\r\n");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->authorization, "Basic \xe5\xe4\xf6");
}

TEST(http_util, a_malformed_head_is_answered_400_and_a_missing_one_not_at_all) {
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        std::string answer;
    };
    const std::string refused =
        "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 28\r\n"
        "Cache-Control: no-store\r\nConnection: close\r\n\r\n{\"error\":\"bad request head\"}";
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nX: \0\r\n\r\n"s, refused},
        {"GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", refused},
        {"", ""},
        {"GET /\xff HTTP/1.1\r\n\r\n", ""},
        {"GET / HTTP/1.1\r\nX: \xff\r\n\r\n", ""},  // a head: its answer is the caller's
    };
    for (const auto& c : cases) {
        Pipe pipe;
        pipe.send(c.bytes);
        BufferedReader reader(pipe.server.fd());
        (void)http_util::read_request_head(pipe.server.fd(), reader);
        EXPECT_EQ(pipe.answer(), c.answer) << c.bytes;
    }
}

TEST(http_util, a_head_cut_short_by_the_time_out_is_not_read) {
    Pipe pipe;
    pipe.send("POST /key_press HTTP/1.1\r\nContent-Type: text/plain\r\n", false);  // then silence
    BufferedReader reader(pipe.server.fd(), http_util::kReaderBufferBytes, std::chrono::milliseconds(200));
    const auto head = http_util::read_head(reader);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error(), http_util::HeadFault::Unanswered);
}

TEST(http_util, a_silent_peer_gets_no_head_after_the_time_out) {
    Pipe pipe;  // the peer neither sends nor closes
    BufferedReader reader(pipe.server.fd(), http_util::kReaderBufferBytes, std::chrono::milliseconds(200));
    EXPECT_FALSE(http_util::read_head(reader));
}

TEST(http_util, the_body_follows_the_head_through_the_same_reader) {
    Pipe pipe;
    pipe.send("POST /x HTTP/1.1\r\nContent-Length: 11\r\n\r\n{\"a\":\"b\"}xy");
    BufferedReader reader(pipe.server.fd());
    const auto head = http_util::read_head(reader);
    ASSERT_TRUE(head);
    const auto body = http_util::read_body(reader, head->content_length);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, "{\"a\":\"b\"}xy");
}

TEST(http_util, read_body_refuses_too_much_and_too_little) {
    {
        Pipe pipe;
        pipe.send("");
        BufferedReader reader(pipe.server.fd());
        const auto body = http_util::read_body(reader, 33'554'433);
        ASSERT_FALSE(body);
        EXPECT_EQ(body.error(), "body too large");
    }
    {
        Pipe pipe;
        pipe.send("abcd");
        BufferedReader reader(pipe.server.fd());
        const auto body = http_util::read_body(reader, 10);
        ASSERT_FALSE(body);
        EXPECT_EQ(body.error(), "failed to read body");
    }
    {
        Pipe pipe;  // nothing sent, nothing read
        BufferedReader reader(pipe.server.fd());
        const auto body = http_util::read_body(reader, 0);
        ASSERT_TRUE(body);
        EXPECT_EQ(*body, "");
    }
}

TEST(http_util, a_body_of_exactly_32_mib_is_read) {
    Pipe pipe;
    const std::string sent(http_util::kMaxBodyBytes, 'x');
    std::thread writer([&] { pipe.send(sent); });
    BufferedReader reader(pipe.server.fd());
    const auto body = http_util::read_body(reader, http_util::kMaxBodyBytes);
    writer.join();
    ASSERT_TRUE(body);
    EXPECT_EQ(body->size(), sent.size());
}

TEST(http_util, responses_have_the_fixed_head_byte_for_byte) {
    struct Case {
        std::uint16_t status;
        std::string reason;
    };
    const Case cases[] = {{200, "OK"},
                          {400, "Bad Request"},
                          {401, "Error"},
                          {404, "Not Found"},
                          {405, "Method Not Allowed"},
                          {409, "Error"},
                          {413, "Payload Too Large"},
                          {500, "Internal Server Error"},
                          {502, "Bad Gateway"},
                          {503, "Service Unavailable"}};
    for (const auto& c : cases) {
        Pipe pipe;
        ASSERT_TRUE(http_util::write_response(pipe.server.fd(), c.status, "text/plain", "hej"));
        EXPECT_EQ(pipe.answer(), "HTTP/1.1 " + std::to_string(c.status) + " " + c.reason +
                                     "\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n"
                                     "Cache-Control: no-store\r\nConnection: close\r\n\r\nhej");
    }
}

TEST(http_util, write_error_writes_a_compact_json_error) {
    Pipe pipe;
    http_util::write_error(pipe.server.fd(), 400, "missing row_id");
    EXPECT_EQ(pipe.answer(),
              "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 26\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n\r\n{\"error\":\"missing row_id\"}");
}

TEST(http_util, writing_to_a_peer_that_has_gone_is_an_error_not_a_signal) {
    Pipe pipe;
    pipe.peer = Socket();
    EXPECT_FALSE(http_util::write_response(pipe.server.fd(), 200, "text/plain", "hej"));
}

TEST(http_util, content_types_go_by_the_exact_extension) {
    const std::pair<const char*, const char*> cases[] = {
        {"app.js", "text/javascript; charset=utf-8"},
        {"panel.css", "text/css; charset=utf-8"},
        {"index.html", "text/html; charset=utf-8"},
        {"index.htm", "application/octet-stream"},
        {"a/key_bindings.json", "application/json"},
        {"logo.png", "image/png"},
        {"logo.PNG", "application/octet-stream"},
        {"app.JS", "application/octet-stream"},
        {"p.jpg", "image/jpeg"},
        {"p.jpeg", "image/jpeg"},
        {"i.svg", "image/svg+xml"},
        {"i.webp", "image/webp"},
        {"favicon.ico", "image/x-icon"},
        {"site.webmanifest", "application/manifest+json"},
        {"README", "application/octet-stream"},
        {".js", "application/octet-stream"},
        {"x.tar.js", "text/javascript; charset=utf-8"},
        {"x.\xff", "application/octet-stream"},
    };
    for (const auto& [file, type] : cases) EXPECT_EQ(http_util::content_type_for(file), type) << file;
}

class http_util_static : public ::testing::Test {
  protected:
    TempDir dir;
    std::filesystem::path root = dir.path() / "web";

    void SetUp() override {
        dir.write("web/index.html", "<html>");
        dir.write("web/js/app.js", "let a;");
        dir.write("web/link-target.css", "b{}");
        dir.write("web2/x", "not below web");
        dir.write("config/key_bindings.json", "[]");
        std::filesystem::create_symlink(dir.path() / "config/key_bindings.json", root / "out.json");
        std::filesystem::create_symlink(root / "link-target.css", root / "in.txt");
    }

    std::string serve(std::string_view path) {
        Pipe pipe;
        http_util::serve_static(pipe.server.fd(), root, path);
        return pipe.answer();
    }
};

const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nCache-Control: no-store\r\n"
    "Connection: close\r\n\r\nNot Found";

TEST_F(http_util_static, files_below_the_root_are_served_with_their_type) {
    EXPECT_EQ(serve("/index.html"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 6\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n\r\n<html>");
    EXPECT_NE(serve("///js/app.js").find("text/javascript; charset=utf-8\r\nContent-Length: 6\r\n"),
              std::string::npos);
    EXPECT_NE(serve("/js/../index.html").find("\r\n\r\n<html>"), std::string::npos);
    // A link inside the root is served with its target's type.
    EXPECT_NE(serve("/in.txt").find("Content-Type: text/css; charset=utf-8"), std::string::npos);
}

TEST_F(http_util_static, what_is_missing_or_outside_the_root_is_not_found) {
    for (const char* path : {"/../config/key_bindings.json", "/out.json", "/js", "/", "/missing.html",
                             "/../web2/x", "/index.html?x=1", "/index%2Ehtml"}) {
        EXPECT_EQ(serve(path), kNotFound) << path;
    }
    EXPECT_EQ(serve(std::string_view("/index.html\0.png", 16)), kNotFound);
}

TEST_F(http_util_static, safe_path_compares_whole_components) {
    EXPECT_FALSE(http_util::safe_path(root, "/../web2/x"));
    EXPECT_EQ(http_util::safe_path(root, "index.html"), std::filesystem::canonical(root / "index.html"));
    EXPECT_FALSE(http_util::safe_path(dir.path() / "missing-root", "x"));
}

TEST(http_util, a_listener_binds_port_zero_and_tells_its_port) {
    auto listener = tovarn::tcp::listen("127.0.0.1:0");
    ASSERT_TRUE(listener) << listener.error();
    const auto port = tovarn::tcp::local_port(*listener);
    ASSERT_TRUE(port);
    EXPECT_NE(*port, 0);
    auto client = testing_support::connect_loopback(*port);
    EXPECT_TRUE(client);
    EXPECT_TRUE(tovarn::tcp::accept(*listener));

    for (const char* bad : {"127.0.0.1", "127.0.0.1:x", "127.0.0.1:70000", ":80"}) {
        EXPECT_FALSE(tovarn::tcp::listen(bad)) << bad;
    }
    EXPECT_FALSE(tovarn::tcp::listen("127.0.0.1:" + std::to_string(*port)));  // taken
}

}  // namespace

namespace {

TEST(http_util_request, percent_decode_makes_bytes_of_escapes_and_keeps_the_rest) {
    struct Case {
        std::string text;
        std::string decoded;
    };
    const Case cases[] = {
        {"a%20b%2Fc", "a b/c"},
        {"100%", "100%"},
        {"%zz", "%zz"},
        {"%2", "%2"},
        {"%%41", "%A"},
        {"%C3%A9", "é"},
        {"%c3%a9", "é"},
        {"%FF", "\xEF\xBF\xBD"},
        {"a+b", "a+b"},
        {"%00", std::string(1, '\0')},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(http_util::percent_decode(c.text), c.decoded) << c.text;
}

// A list of `n` zeros: `n` + 1 values with the list.
std::string zeros(std::size_t n) {
    std::string text = "[0";
    for (std::size_t i = 1; i < n; ++i) text += ",0";
    return text + "]";
}

TEST(http_util_request, read_json_body_takes_exactly_one_json_value) {
    struct Case {
        std::string request;
        std::string parsed;  // compact, or the failure text
    };
    const auto post = [](std::string_view body) {
        return "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               std::string(body);
    };
    const Case cases[] = {
        {post(""), "invalid JSON body"},
        {post("{}x"), "invalid JSON body"},
        {post(" [1] "), "[1]"},
        {post("\r\n{\"b\":1,\"a\":2}\n"), R"({"b":1,"a":2})"},
        {post("[1] [2]"), "invalid JSON body"},
        {post("{\"a\":"), "invalid JSON body"},
        {"POST /x HTTP/1.1\r\n\r\n[1]", "invalid JSON body"},
        {"POST /x HTTP/1.1\r\nContent-Length: 9\r\n\r\n[1]", "failed to read body"},
        {"POST /x HTTP/1.1\r\nContent-Length: 33554433\r\n\r\n[1]", "413 body too large"},
        {post(std::string(64, '[') + std::string(64, ']')), std::string(64, '[') + std::string(64, ']')},
        {post(std::string(65, '[') + std::string(65, ']')), "invalid JSON body"},
        // Which of two members named alike counts would depend on the reader.
        {post(R"({"a":1,"a":2})"), "invalid JSON body"},
        // What a body may make the reader hold is bounded.
        {post(zeros(http_util::kMaxJsonValues - 1)), "[" + std::to_string(http_util::kMaxJsonValues - 1) + " zeros]"},
        {post(zeros(http_util::kMaxJsonValues)), "413 body too large: too many values"},
    };
    for (const auto& c : cases) {
        Pipe pipe;
        std::thread writer([&] { pipe.send(c.request); });  // more than the socket holds, for some
        BufferedReader reader(pipe.server.fd());
        const auto head = http_util::read_head(reader);
        const auto body =
            http_util::read_json_body(reader, head ? head->content_length : 0, http_util::kLargestBodyBounds);
        writer.join();
        ASSERT_TRUE(head) << c.request;
        const auto shown = [](const nlohmann::ordered_json& value) {
            const bool zeros = value.size() > 1000 && std::all_of(value.begin(), value.end(),
                                                                  [](const auto& v) { return v == 0; });
            return zeros ? "[" + std::to_string(value.size()) + " zeros]" : value.dump();
        };
        // A body beyond the route's bounds is told by its status; what is wrong with it by its text.
        const auto refused = [](const http_util::BodyRefusal& r) {
            return r.status == 400 ? r.message : std::to_string(r.status) + " " + r.message;
        };
        EXPECT_EQ(body ? shown(*body) : refused(body.error()), c.parsed) << c.request.substr(0, 80);
    }
}

TEST(http_util_request, own_origin_is_http_and_a_host_naming_this_machine) {
    const http_util::MachineNames till{{"kassa1", "kassa1.local", "kassa.butik.lan"},
                                       {"192.168.1.20", "fd00::20"}};
    struct Case {
        std::string origin;
        std::optional<std::string> host;
        bool own;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8090", "127.0.0.1:8090", true},
        {"http://127.9.8.7:8090", "127.9.8.7:8090", true},
        {"http://LOCALHOST:8090", "localhost:8090", true},
        {"http://[::1]:8090", "[::1]:8090", true},
        {"http://[::ffff:127.0.0.1]:8090", "[::ffff:127.0.0.1]:8090", true},
        {"http://192.168.1.20", "192.168.1.20", true},
        {"http://[fd00:0::20]:8090", "[fd00:0::20]:8090", true},
        {"http://kassa1:8090", "kassa1:8090", true},
        {"http://KASSA1.local:8090", "KASSA1.local:8090", true},
        {"http://kassa.butik.lan:8090", "kassa.butik.lan:8090", true},
        {"https://127.0.0.1:8090", "127.0.0.1:8090", false},
        {"http://127.0.0.1:8091", "127.0.0.1:8090", false},
        {"http://127.0.0.1:8090", std::nullopt, false},
        {"null", "127.0.0.1:8090", false},
        {"http://evil.example:8090", "evil.example:8090", false},
        {"http://127.0.0.1.nip.io:8090", "127.0.0.1.nip.io:8090", false},
        {"http://kassa1.evil.example:8090", "kassa1.evil.example:8090", false},
        {"http://192.168.1.21:8090", "192.168.1.21:8090", false},
        {"http://0.0.0.0:8090", "0.0.0.0:8090", false},
        {"http://[::]:8090", "[::]:8090", false},
        {"http://[::1", "[::1", false},
        {"http://:8090", ":8090", false},
        {"http://127.0.0.1:x", "127.0.0.1:x", false},
    };
    for (const auto& c : cases) {
        const bool own =
            c.host && http_util::names_machine(*c.host, till) && http_util::is_page_of_host(c.origin, c.host);
        EXPECT_EQ(own, c.own) << c.origin << " " << c.host.value_or("-");
    }
    EXPECT_FALSE(http_util::names_machine("[fe80::1%eth0]:8092", till));
    EXPECT_FALSE(http_util::names_machine("[::1]x", till));
    EXPECT_FALSE(http_util::names_machine("", till));
}

TEST(http_util_request, this_machine_is_its_host_name_its_local_name_its_addresses_and_what_the_server_adds) {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    const std::string host_name = name;
    const std::string first_label = host_name.substr(0, host_name.find('.'));
    EXPECT_TRUE(http_util::is_own_host(host_name + ":8090"));
    EXPECT_TRUE(http_util::is_own_host(first_label + ".local:8090"));
    EXPECT_TRUE(http_util::is_own_host("127.0.0.1:8090"));
    EXPECT_FALSE(http_util::is_own_host("kassa.butik.lan:8090"));
    EXPECT_TRUE(http_util::is_own_host("kassa.butik.lan:8090", {"kassa.butik.lan:8090"}));
    EXPECT_TRUE(http_util::is_own_host("198.51.100.9", {"198.51.100.9:8090"}));
    EXPECT_FALSE(http_util::is_own_host("0.0.0.0:8090", {"0.0.0.0:8090"}));
    EXPECT_TRUE(
        http_util::is_own_origin("http://kassa.butik.lan:8090", "kassa.butik.lan:8090", {"kassa.butik.lan"}));
    // Every interface address of the machine names it.
    for (const auto& address : http_util::this_machine().addresses) {
        const std::string host = address.find(':') == std::string::npos ? address : "[" + address + "]";
        EXPECT_TRUE(http_util::is_own_host(host + ":8090")) << host;
    }
}

}  // namespace
