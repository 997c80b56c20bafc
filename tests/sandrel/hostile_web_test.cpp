#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/sandrel/setup_server.hpp"
#include "tests/support/odd_heads.hpp"

namespace {

using testing_support::SetupServer;
using testing_support::TempDir;

const std::string kRates =
    R"({"rates":[{"index":1,"percent":25},{"index":2,"percent":12},{"index":3,"percent":6},{"index":4,"percent":0}]})";

// "{code}" of the answer to a raw request on the setup program's port.
std::string status_of(const SetupServer& server, const std::string& request) {
    const std::string raw = testing_support::exchange(server.port(), request);
    return raw.size() < 12 ? "<no answer: " + raw + ">" : raw.substr(9, 3);
}

// A foreign page's no-cors fetch may put any byte but NUL, CR and LF in a
// header value; the Origin after it must still keep the page out, as it
// keeps it out when sent first. A request from this machine.
TEST(hostile_setup_heads, odd_heads_hide_no_origin_from_the_access_rules) {
    SetupServer server;
    std::filesystem::create_directories(server.paths().vat_rates_path.parent_path());
    const std::string own = fmt::format("http://127.0.0.1:{}", server.port());
    std::vector<testing_support::OddHead> heads = testing_support::odd_heads();
    heads.push_back({"nothing odd", "", false, false});
    for (const auto& odd : heads) {
        for (const std::string& origin : {std::string("http://evil.example"), own, std::string()}) {
            std::filesystem::remove(server.paths().vat_rates_path);
            const std::string origin_line = origin.empty() ? "" : "Origin: " + origin + "\r\n";
            const std::string request = fmt::format(
                "POST /vat_rates HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}{}Content-Length: {}\r\n\r\n{}",
                server.port(), odd.lines, origin_line, kRates.size(), kRates);
            const std::string expected = odd.refused                       ? "400"
                                         : origin == "http://evil.example" ? "401"
                                                                           : "200";
            EXPECT_EQ(status_of(server, request), expected) << odd.what << " " << origin;
            EXPECT_EQ(std::filesystem::exists(server.paths().vat_rates_path), expected == "200")
                << odd.what << " " << origin;
        }
    }
}

// A request from this machine passes as the setup program's own page only
// when its one Host and one Origin say so; with two of either it is refused
// whole, whichever one a rule would read. HTTP/1.1 names its host.
TEST(hostile_setup_heads, two_hosts_or_two_origins_change_nothing) {
    SetupServer server;
    std::filesystem::create_directories(server.paths().vat_rates_path.parent_path());
    const std::string own = fmt::format("127.0.0.1:{}", server.port());
    const std::vector<std::string> heads = {
        "Host: " + own + "\r\nOrigin: http://evil.example\r\nOrigin: http://" + own + "\r\n",
        "Host: " + own + "\r\nOrigin: http://" + own + "\r\norigin: http://evil.example\r\n",
        "Host: evil.example\r\nHost: " + own + "\r\n",
        "",
    };
    for (const auto& lines : heads) {
        const std::string request = fmt::format("POST /vat_rates HTTP/1.1\r\n{}Content-Length: {}\r\n\r\n{}",
                                                lines, kRates.size(), kRates);
        EXPECT_EQ(status_of(server, request), "400") << lines;
        EXPECT_FALSE(std::filesystem::exists(server.paths().vat_rates_path)) << lines;
    }
}

class hostile_setup_settings : public ::testing::Test {
  protected:
    hostile_setup_settings() {
        std::filesystem::create_directories(server.paths().card_payment_path.parent_path());
    }
    SetupServer server;
};

TEST_F(hostile_setup_settings, a_settings_body_above_1_mib_is_refused_unread) {
    // The declared length decides: nothing of the body is waited for.
    for (const char* path : {"/card_payment", "/vat_rates", "/function_concepts"}) {
        for (const std::size_t length : {std::size_t{1024 * 1024 + 1}, std::size_t{20 * 1024 * 1024}}) {
            const std::string raw = testing_support::exchange(
                server.port(),
                fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {}\r\n\r\n", path,
                            length));
            EXPECT_TRUE(raw.starts_with("HTTP/1.1 413 Payload Too Large\r\n")) << path << " " << raw;
            EXPECT_TRUE(raw.ends_with(R"({"error":"body too large"})")) << path << " " << raw;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(server.paths().card_payment_path));
    // 1 MiB itself is read.
    const std::string frame = R"({"provider":"nets","sale_id":""})";
    const std::string padding(1024 * 1024 - frame.size(), 'x');
    EXPECT_EQ(server.ask("POST", "/card_payment", R"({"provider":"nets","sale_id":")" + padding + R"("})"),
              R"(200 {"saved":true})");
}

TEST_F(hostile_setup_settings, card_payment_keeps_only_the_keys_the_till_reads) {
    const auto& file = server.paths().card_payment_path;
    const std::string stored = R"({"provider":"nets","listen":"0.0.0.0:20002"})";
    EXPECT_EQ(server.ask("POST", "/card_payment", stored), R"(200 {"saved":true})");
    const std::string before = TempDir::read(file);
    struct Case {
        std::string body;
        std::string answer;
    };
    const Case cases[] = {
        {R"({"provider":"nets","junk":"x"})", R"(400 {"error":"unknown key \"junk\""})"},
        {R"({"provider":"none","x":1})", R"(400 {"error":"unknown key \"x\""})"},
        {R"({"Provider":"nets"})", R"(400 {"error":"unknown key \"Provider\""})"},
        {R"([{"provider":"nets"}])", R"(400 {"error":"card payment settings must be an object"})"},
        {R"("nets")", R"(400 {"error":"card payment settings must be an object"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(server.ask("POST", "/card_payment", c.body), c.answer) << c.body;
        EXPECT_EQ(TempDir::read(file), before) << c.body;
    }
    const std::string every_key =
        R"({"provider":"swedbankpay","listen":"0.0.0.0:20003","display_columns":20,)"
        R"("terminal":"http://192.168.1.20:11000","poi_id":"P1","sale_id":"S1"})";
    EXPECT_EQ(server.ask("POST", "/card_payment", every_key), R"(200 {"saved":true})");
}

}  // namespace
