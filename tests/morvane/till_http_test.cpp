#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "base/src/config_file.hpp"
#include "src/bin/morvane/http.hpp"
#include "src/bin/morvane/json.hpp"
#include "src/bin/morvane/kort.hpp"
#include "src/tcp.hpp"
#include "tests/morvane/test_till.hpp"
#include "tests/support/command.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/odd_heads.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using morvane::Json;
using morvane::http::HttpContext;
using testing_support::TempDir;
using testing_support::TestTill;

// The till's HTTP server on 127.0.0.1 on a port of its own, with its accept
// loop on a thread that the end of the test stops.
class Server {
  public:
    explicit Server(HttpContext context)
        : listener_(tovarn::tcp::listen("127.0.0.1:0").value()),
          port_(tovarn::tcp::local_port(listener_).value()),
          loop_([this, context = std::make_shared<const HttpContext>(std::move(context))](
                    std::stop_token stop) { morvane::http::accept_loop(listener_, context, stop); }) {}

    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

  private:
    tovarn::tcp::Socket listener_;
    std::uint16_t port_;
    std::jthread loop_;
};

// A canceller with a purchase running.
class RunningPurchase : public tovarn::card_payment::CardPaymentCanceller {
  public:
    base::Result<bool, std::string> cancel_running() override { return true; }
    std::string terminal_name() const override { return "Swedbank Pay"; }
};

std::string curl(const std::string& arguments) {
    return testing_support::run_command("curl -si --noproxy '*' --max-time 20 " + arguments + " 2>&1").output;
}

struct Answer {
    std::string status_line;
    std::string content_type;
    std::string body;
};

// The status line, content type and body of one raw answer.
Answer parse_answer(const std::string& raw) {
    Answer a;
    const auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos) return {raw, "", ""};
    a.status_line = raw.substr(0, raw.find("\r\n"));
    const auto ct = raw.find("Content-Type: ");
    if (ct != std::string::npos && ct < head_end)
        a.content_type = raw.substr(ct + 14, raw.find("\r\n", ct) - ct - 14);
    a.body = raw.substr(head_end + 4);
    return a;
}

std::string post(std::string_view path, std::string_view body) {
    return fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {}\r\n\r\n{}", path,
                       body.size(), body);
}

std::string get(std::string_view path) {
    return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", path);
}

const std::string kOk = "HTTP/1.1 200 OK";

class till_http : public ::testing::Test {
  protected:
    TempDir dir;
    TestTill till;
    std::shared_ptr<tovarn::card_payment::CardPaymentCanceller> canceller;
    std::optional<Server> server;

    void SetUp() override {
        dir.write("web_client/index.html", "operator");
        dir.write("web_client/app.js", "app");
        dir.write("web_client/sub/page.html", "sub");
        dir.write("web_client_gl/index.html", "gl");
        dir.write("web_client_customer/app.js", "customer");
        dir.write("web_client_customer/index.html", "customer index");
        dir.write("config/key_bindings.json", "[1]");
        dir.write("config/web_keymap.json", "{}");
        dir.write("config/logic_settings.json", "{}");
        dir.write("config/x", "config x");
        dir.write("config/button_images/kaffe.png", "png");
        dir.write("config/button_images/a/b.png", "nested");
        std::filesystem::create_symlink(dir.path() / "config/logic_settings.json",
                                        dir.path() / "web_client/out.json");
        morvane::json::TERMINAL_DISPLAY.set(std::nullopt);
    }

    void start(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        server.emplace(HttpContext{
            .web_client_dir = dir.path() / "web_client",
            .config_dir = dir.path() / "config",
            .till = till.sender(),
            .server_info =
                R"({"ws_port":8091,"decimal_places":0,"key_sound":{"click":true,"error":true,"volume":0.3}})",
            .canceller = canceller,
            .keymap = tovarn::physical_keymap::PhysicalKeymap{.codes = {{600, 212}}},
            .timeout = timeout,
        });
    }

    void TearDown() override { server.reset(); }

    Answer ask(const std::string& request, bool end_sending = false) {
        return parse_answer(testing_support::exchange(server->port(), request, end_sending));
    }
    std::string last_error_of(const Answer& a) {
        const Json state = Json::parse(a.body, nullptr, false);
        const Json::json_pointer where("/payload/last_error");
        if (state.is_discarded() || !state.contains(where)) return "<not a state message: " + a.body + ">";
        const auto& e = state.at(where);
        return e.is_string() ? e.get<std::string>() : "<null>";
    }
};

TEST_F(till_http, the_state_answers_with_the_fixed_head_and_members_in_order) {
    start();
    const std::string out = curl(server->url("/state"));
    const std::string body = base::compact_json(
        morvane::json::snapshot_to_json(testing_support::fixed_display(), {}, "state"));
    EXPECT_EQ(out, fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
                               "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}",
                               body.size(), body));
    EXPECT_NE(body.find(R"("percent":null)"), std::string::npos);

    // A JSON reader that keeps pairs in order sees the members in the order of the state message.
    const std::string keys =
        testing_support::run_command(
            fmt::format("curl -s --noproxy '*' --max-time 20 {} | python3 -c 'import json,sys\n"
                        "d = json.load(sys.stdin, object_pairs_hook=lambda pairs: pairs)\n"
                        "print(\" \".join(k for k, _ in d))\n"
                        "print(\" \".join(k for k, _ in dict(d)[\"payload\"]))'",
                        server->url("/state")))
            .output;
    EXPECT_EQ(
        keys,
        "destination type payload\n"
        "buffer pending_quantity mode prompt barcode terminal_display cart_lines subtotal_minor vat_minor "
        "receipt_display_lines customer_display selected_line_event_id active_tab_index last_error "
        "last_info entry_notice\n");
}

TEST_F(till_http, bad_commands_get_their_exact_error) {
    start();
    struct Case {
        std::string request;
        std::string status_line;  // kState: 200 with a state message
        std::string body;         // for a state message: the command the till got
        bool end_sending = false;
    };
    const std::string kState = "state message";
    const std::string invalid = R"({"error":"invalid JSON body"})";
    const std::string no_scancode = R"({"error":"missing scancode"})";
    const std::string bad_event = R"({"error":"missing or invalid event_type"})";
    const Case cases[] = {
        {post("/key_press", ""), "HTTP/1.1 400 Bad Request", invalid},
        {post("/key_press", "{"), "HTTP/1.1 400 Bad Request", invalid},
        {post("/key_press", "\"\xff\""), "HTTP/1.1 400 Bad Request", invalid},
        {post("/key_press", "[]"), "HTTP/1.1 400 Bad Request", no_scancode},
        {post("/key_press", R"({"scancode":12.0,"event_type":"make"})"), "HTTP/1.1 400 Bad Request",
         no_scancode},
        {post("/key_press", R"({"scancode":"12","event_type":"make"})"), "HTTP/1.1 400 Bad Request",
         no_scancode},
        {post("/key_press", R"({"scancode":1e1,"event_type":"make"})"), "HTTP/1.1 400 Bad Request",
         no_scancode},
        {post("/key_press", R"({"scancode":9223372036854775808,"event_type":"make"})"),
         "HTTP/1.1 400 Bad Request", no_scancode},
        {post("/key_press", R"({"scancode":12,"event_type":"MAKE"})"), "HTTP/1.1 400 Bad Request", bad_event},
        {post("/key_press", R"({"scancode":12,"event_type":"press"})"), "HTTP/1.1 400 Bad Request",
         bad_event},
        {post("/key_press", R"({"scancode":12})"), "HTTP/1.1 400 Bad Request", bad_event},
        {post("/key_press", R"({"scancode":4294967297,"event_type":"make"})"), kState,
         "key_press 1 Make false"},
        {post("/key_press", R"({"scancode":-1,"event_type":"break","caps_lock":true})"), kState,
         "key_press 4294967295 Break true"},
        {post("/key_press", R"({"scancode":205,"event_type":"make","caps_lock":"true","x":1})"), kState,
         "key_press 205 Make false"},
        {post("/select_tab", R"({"tab_index":-2})"), kState, "select_tab -2"},
        {post("/select_tab", R"({"tab":1})"), "HTTP/1.1 400 Bad Request", R"({"error":"missing tab_index"})"},
        {post("/select_line", R"({"row_id":7})"), kState, "select_line 7"},
        {post("/select_line", R"({"row_id":1.5})"), "HTTP/1.1 400 Bad Request",
         R"({"error":"missing row_id"})"},
        {post("/device_event", R"({"device_type":"scanner","value":"7310865004703"})"), kState,
         "device_event scanner 7310865004703"},
        {post("/device_event", R"({"value":"1"})"), "HTTP/1.1 400 Bad Request",
         R"({"error":"missing device_type"})"},
        {post("/device_event", R"({"device_type":"scanner","value":5})"), "HTTP/1.1 400 Bad Request",
         R"({"error":"missing value"})"},
        // A command's body is a few members: more than 64 KiB is refused unread.
        {"POST /key_press HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 33554433\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large", R"({"error":"body too large"})"},
        {"POST /key_press HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 65537\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large", R"({"error":"body too large"})"},
        {"POST /key_press HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n{\"a\"",
         "HTTP/1.1 400 Bad Request", R"({"error":"failed to read body"})", true},
        // The head's own rules.
        {"\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", "Method Not Allowed"},
        {"POST /select_tab HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: +15\r\n\r\n{\"tab_index\":3}",
         kState, "select_tab 3"},
        {"POST /select_tab HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -1\r\n\r\n{}",
         "HTTP/1.1 400 Bad Request", invalid},
        {"POST /select_tab HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1 2\r\n\r\n{}",
         "HTTP/1.1 400 Bad Request", invalid},
        {"POST /select_tab HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: abc\r\n\r\n{}",
         "HTTP/1.1 400 Bad Request", invalid},
        {"POST /select_tab HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99\r\nno colon\r\ncontent-length: "
         "15\r\n\r\n{\"tab_index\":4}",
         kState, "select_tab 4"},
        // HTTP/1.1 names its host exactly once, and a page sends one Origin:
        // with two, a rule could read one and the route the other.
        {"GET /state HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", R"({"error":"no Host header"})"},
        {"GET /state HTTP/1.0\r\n\r\n", kState, "state"},
        {"POST /select_tab HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\nContent-Length: 15\r\n\r\n"
         "{\"tab_index\":5}",
         "HTTP/1.1 400 Bad Request", R"({"error":"bad request head"})"},
        {"POST /select_tab HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\n"
         "Origin: http://evil.example\r\nContent-Length: 15\r\n\r\n{\"tab_index\":5}",
         "HTTP/1.1 400 Bad Request", R"({"error":"bad request head"})"},
        {"POST /select_tab HTTP/1.1\r\nHost: 127.0.0.1\r\norigin: http://evil.example\r\n"
         "Origin: http://127.0.0.1\r\nContent-Length: 15\r\n\r\n{\"tab_index\":5}",
         "HTTP/1.1 400 Bad Request", R"({"error":"bad request head"})"},
        // Methods and paths.
        {"PUT /state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed",
         "Method Not Allowed"},
        {"HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed",
         "Method Not Allowed"},
        {"get /state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed",
         "Method Not Allowed"},
        {post("/state", "{}"), "HTTP/1.1 405 Method Not Allowed", "Method Not Allowed"},
        {post("/key_press?x=1", "{}"), "HTTP/1.1 405 Method Not Allowed", "Method Not Allowed"},
        {get("/state"), kState, "state"},
        {get("/state?x=1"), "HTTP/1.1 404 Not Found", "Not Found"},
        {get("/terminal_display"), kOk, R"({"text":null})"},
        {get("/server_info.json"), kOk,
         R"({"ws_port":8091,"decimal_places":0,"key_sound":{"click":true,"error":true,"volume":0.3}})"},
    };
    for (const auto& c : cases) {
        const auto a = ask(c.request, c.end_sending);
        EXPECT_EQ(a.status_line, c.status_line == kState ? kOk : c.status_line) << c.request;
        if (c.status_line == kState) {
            EXPECT_EQ(a.content_type, "application/json") << c.request;
            EXPECT_EQ(last_error_of(a), c.body) << c.request;
        } else {
            EXPECT_EQ(a.body, c.body) << c.request;
            EXPECT_EQ(a.content_type, c.body.starts_with("{") ? "application/json" : "text/plain")
                << c.request;
        }
    }
}

TEST_F(till_http, connections_without_a_usable_head_get_no_answer) {
    start(std::chrono::seconds(1));
    EXPECT_EQ(testing_support::exchange(server->port(), "", true), "");
    EXPECT_EQ(testing_support::exchange(server->port(), "GET /\xff HTTP/1.1\r\n\r\n", true), "");
    EXPECT_EQ(testing_support::exchange(
                  server->port(), "GET / HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n"),
              "");
    // A peer that sends nothing is closed after the time-out.
    EXPECT_EQ(testing_support::exchange(server->port(), ""), "");
    EXPECT_EQ(till.handled(), 0u);
}

TEST_F(till_http, files_are_served_only_from_their_folders) {
    start();
    struct Case {
        std::string path;
        std::string body;  // "Not Found" for the 404 answer
        std::string content_type;
    };
    const Case cases[] = {
        {"/", "operator", "text/html; charset=utf-8"},
        {"/app.js?v=3", "app", "text/javascript; charset=utf-8"},
        {"//sub/page.html", "sub", "text/html; charset=utf-8"},
        {"/gl", "gl", "text/html; charset=utf-8"},
        {"/gl/", "gl", "text/html; charset=utf-8"},
        {"/gl//index.html", "gl", "text/html; charset=utf-8"},
        {"/customer/app.js", "customer", "text/javascript; charset=utf-8"},
        {"/customer", "customer index", "text/html; charset=utf-8"},
        {"/customerapp.js", "customer", "text/javascript; charset=utf-8"},
        {"/config/key_bindings.json", "[1]", "application/json"},
        {"/config/web_keymap.json", "{}", "application/json"},
        {"/config/button_images/kaffe.png", "png", "image/png"},
        {"/config/panel_layout.json", "Not Found", "text/plain"},  // allowed, but not there
        {"/../config/key_bindings.json", "Not Found", "text/plain"},
        {"/out.json", "Not Found", "text/plain"},  // a link that leaves the root
        {"/sub", "Not Found", "text/plain"},
        {"/config/logic_settings.json", "Not Found", "text/plain"},
        {"/config/x", "Not Found", "text/plain"},
        {"/config/", "Not Found", "text/plain"},
        {"/config/button_images/", "Not Found", "text/plain"},
        {"/config/button_images/../x", "Not Found", "text/plain"},
        {"/config/button_images/a/b.png", "Not Found", "text/plain"},
        {"/customer/../config/x", "Not Found", "text/plain"},
        {"/gl/../web_client/app.js", "Not Found", "text/plain"},
    };
    for (const auto& c : cases) {
        const auto a = ask(get(c.path));
        EXPECT_EQ(a.status_line, c.body == "Not Found" ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK")
            << c.path;
        EXPECT_EQ(a.body, c.body) << c.path;
        EXPECT_EQ(a.content_type, c.content_type) << c.path;
    }
}

TEST_F(till_http, a_till_thread_that_is_gone_gives_500_at_once) {
    auto [sender, receiver] = base::channel::make<morvane::TillCommand>();
    { auto gone = std::move(receiver); }
    Server gone_server(HttpContext{.web_client_dir = dir.path() / "web_client",
                                   .config_dir = dir.path() / "config",
                                   .till = sender,
                                   .server_info = "{}",
                                   .canceller = nullptr,
                                   .keymap = {}});
    for (const auto& request : {get("/state"), post("/key_press", R"({"scancode":1,"event_type":"make"})")}) {
        const auto a = parse_answer(testing_support::exchange(gone_server.port(), request));
        EXPECT_EQ(a.status_line, "HTTP/1.1 500 Internal Server Error");
        EXPECT_EQ(a.body, R"({"error":"till thread unavailable"})");
    }
}

TEST_F(till_http, the_terminal_display_follows_the_display_callback) {
    start();
    const auto show =
        morvane::kort::terminal_display_callback(std::make_shared<morvane::ws::ClientRegistry>());
    EXPECT_EQ(ask(get("/terminal_display")).body, R"({"text":null})");
    show("Godkänt");
    EXPECT_EQ(ask(get("/terminal_display")).body, R"({"text":"Godkänt"})");
    const Json state = Json::parse(ask(get("/state")).body);
    EXPECT_EQ(state["payload"]["terminal_display"], "Godkänt");
    show(std::nullopt);
    EXPECT_EQ(ask(get("/terminal_display")).body, R"({"text":null})");
}

TEST_F(till_http, the_clear_key_cancels_a_running_card_payment_instead_of_reaching_the_till) {
    canceller = std::make_shared<RunningPurchase>();
    start();
    testing::internal::CaptureStderr();
    for (const char* body :
         {R"({"scancode":212,"event_type":"make"})", R"({"scancode":600,"event_type":"make"})"}) {
        const auto a = ask(post("/key_press", body));
        EXPECT_EQ(a.status_line, kOk) << body;
        EXPECT_EQ(a.body, R"({"cancelled":true})") << body;
    }
    EXPECT_EQ(till.handled(), 0u);
    // The key's release is never used for cancelling: it goes to the till.
    const auto a = ask(post("/key_press", R"({"scancode":212,"event_type":"break"})"));
    EXPECT_EQ(last_error_of(a), "key_press 212 Break false");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Swedbank Pay] avbryter kortköpet på kassörens begäran (C)\n"
              "[Swedbank Pay] avbryter kortköpet på kassörens begäran (C)\n");
}

TEST_F(till_http, a_post_from_another_sites_page_is_refused) {
    start();
    const std::string port = std::to_string(server->port());
    const std::string body = R"(-d '{"tab_index":1}' )";
    const std::string refused = R"({"error":"origin not allowed"})";

    std::string out = curl(body + "-H 'Origin: http://evil.example' " + server->url("/select_tab"));
    EXPECT_EQ(parse_answer(out).status_line, "HTTP/1.1 403 Error") << out;
    EXPECT_EQ(parse_answer(out).body, refused);

    out = curl(body + "-H 'Origin: http://127.0.0.1:" + port + "' " + server->url("/select_tab"));
    EXPECT_EQ(parse_answer(out).status_line, "HTTP/1.1 200 OK") << out;

    // A name pointed at the till (DNS rebinding) is not the till's own page.
    out = curl(body + "-H 'Host: evil.example:" + port + "' -H 'Origin: http://evil.example:" + port + "' " +
               server->url("/select_tab"));
    EXPECT_EQ(parse_answer(out).status_line, "HTTP/1.1 403 Error") << out;

    // Without Origin (the printer service, curl) the request passes.
    out = curl(body + server->url("/select_tab"));
    EXPECT_EQ(parse_answer(out).status_line, "HTTP/1.1 200 OK") << out;
}

// The till's HTTP API against a foreign page: heads a fetch can send, names
// rebound at the till, pictures that carry script.
class hostile_till_web : public till_http {};

TEST_F(hostile_till_web, odd_heads_hide_no_origin_and_reach_no_command) {
    start();
    const std::string body = R"({"tab_index":1})";
    const std::string own = "http://127.0.0.1:" + std::to_string(server->port());
    std::size_t commands = 0;
    for (const auto& odd : testing_support::odd_heads()) {
        for (const std::string& origin : {std::string("http://evil.example"), own, std::string()}) {
            const std::string origin_line = origin.empty() ? "" : "Origin: " + origin + "\r\n";
            const auto a = ask(fmt::format(
                "POST /select_tab HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}{}Content-Length: {}\r\n\r\n{}",
                server->port(), odd.lines, origin_line, body.size(), body));
            const std::string expected = odd.refused                       ? "HTTP/1.1 400 Bad Request"
                                         : origin == "http://evil.example" ? "HTTP/1.1 403 Error"
                                                                           : kOk;
            EXPECT_EQ(a.status_line, expected) << odd.what << " " << origin;
            if (a.status_line == kOk) ++commands;
            EXPECT_EQ(till.handled(), commands) << odd.what << " " << origin;
        }
    }
}

TEST_F(hostile_till_web, only_a_host_naming_the_till_is_answered) {
    dir.write("config/key_bindings.json", "[1]");
    start();
    const std::string port = std::to_string(server->port());
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    const std::string host_name = name;
    const std::string refused = R"({"error":"host not allowed"})";
    for (const std::string path :
         {"/state", "/terminal_display", "/config/key_bindings.json", "/", "/server_info.json"}) {
        for (const std::string& host :
             {"evil.example:" + port, "127.0.0.1.nip.io:" + port, "203.0.113.9:" + port, "0.0.0.0:" + port}) {
            const auto a = ask(fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\n\r\n", path, host));
            EXPECT_EQ(a.status_line, "HTTP/1.1 403 Error") << path << " " << host;
            EXPECT_EQ(a.body, refused) << path << " " << host;
        }
        for (const std::string& host :
             {"127.0.0.1:" + port, "localhost:" + port, "[::1]:" + port, host_name + ":" + port,
              host_name.substr(0, host_name.find('.')) + ".local:" + port}) {
            EXPECT_EQ(ask(fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\n\r\n", path, host)).status_line, kOk)
                << path << " " << host;
        }
        // The till's own peers (the printer service, scripts) may send no Host.
        EXPECT_EQ(ask(fmt::format("GET {} HTTP/1.0\r\n\r\n", path)).status_line, kOk) << path;
    }
    const auto handled = till.handled();
    const auto a =
        ask(fmt::format("POST /select_tab HTTP/1.1\r\nHost: evil.example:{}\r\nContent-Length: 15\r\n\r\n"
                        R"({{"tab_index":1}})",
                        port));
    EXPECT_EQ(a.status_line, "HTTP/1.1 403 Error");
    EXPECT_EQ(till.handled(), handled);

    // A page from the till's own .local name, or the name it listens on, is the till's page.
    server.reset();
    server.emplace(HttpContext{.web_client_dir = dir.path() / "web_client",
                               .config_dir = dir.path() / "config",
                               .till = till.sender(),
                               .server_info = "{}",
                               .canceller = nullptr,
                               .keymap = {},
                               .own_names = {"kassa.butik.lan:8090"}});
    const std::string local =
        host_name.substr(0, host_name.find('.')) + ".local:" + std::to_string(server->port());
    const std::string lan = "kassa.butik.lan:" + std::to_string(server->port());
    for (const auto& host : {local, lan}) {
        const auto posted =
            ask(fmt::format("POST /select_tab HTTP/1.1\r\nHost: {}\r\nOrigin: http://{}\r\n"
                            "Content-Length: 15\r\n\r\n{{\"tab_index\":1}}",
                            host, host));
        EXPECT_EQ(posted.status_line, kOk) << host;
    }
}

TEST_F(hostile_till_web, button_images_are_served_as_data_only) {
    dir.write("config/button_images/kaffe.svg",
              R"(<svg xmlns="http://www.w3.org/2000/svg"><script>fetch('/key_press')</script></svg>)");
    start();
    for (const std::string name : {"kaffe.svg", "kaffe.png"}) {
        const std::string raw =
            testing_support::exchange(server->port(), get("/config/button_images/" + name));
        const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
        EXPECT_TRUE(head.starts_with(kOk)) << head;
        EXPECT_NE(head.find("\r\nContent-Security-Policy: sandbox\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nX-Content-Type-Options: nosniff"), std::string::npos) << head;
    }
    // The panel's own files are not pictures: they keep the plain head.
    const std::string raw = testing_support::exchange(server->port(), get("/config/key_bindings.json"));
    EXPECT_EQ(raw.find("Content-Security-Policy"), std::string::npos) << raw;
}

}  // namespace
