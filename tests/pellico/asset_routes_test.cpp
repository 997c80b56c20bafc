#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "base/src/base64.hpp"
#include "pellico/src/asset_routes.hpp"
#include "pellico/src/assets.hpp"
#include "pellico/src/print_server.hpp"
#include "pellico/src/runtime.hpp"
#include "pellico/src/serial_printer.hpp"
#include "tests/pellico/async_runner.hpp"
#include "tests/pellico/fixtures.hpp"
#include "tests/pellico/png_files.hpp"
#include "tests/pellico/router_server.hpp"
#include "tests/support/pty_pair.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using pellico::asset_routes::AssetState;
using pellico::asset_routes::NvLogoTarget;
using pellico_test::refusal;
using pellico_test::RouterServer;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::TempDir;

std::string upload(const std::string& png, const std::string& more = "") {
    return R"({"data":")" + base::base64::encode(png) + "\"" + more + "}";
}

// The print server's router: the asset routes without an NV target.
class asset_routes : public testing::Test {
  protected:
    static pellico::config::Config config_of(const fs::path& assets) {
        pellico::config::Config config;
        config.asset_dir = assets;
        return config;
    }
    TempDir dir;
    fs::path assets = dir.path() / "assets";
    RouterServer server{pellico::http_server::print_server_router(config_of(assets), std::nullopt)};
    std::string logo = pellico_test::black_png(300, 100);
};

TEST_F(asset_routes, uploads) {
    const auto stored = R"({"success":true,"message":"stored logo","width":300,"height":100})";
    const struct {
        std::string path, body;
        int status;
        std::string answer;
    } cases[] = {
        {"/asset/logo", upload(logo), 200, stored},
        {"/asset/logo", upload(logo, R"(,"type":"PNG")"), 200, stored},
        {"/asset/logo", R"({"type":"png","data":")" + base::base64::encode(logo) + "\\n\"}", 200, stored},
        {"/asset/logo", upload(logo, R"(,"type":"jpeg")"), 400, refusal(R"(only PNG is supported, got "jpeg")")},
        {"/asset/Logo", upload(logo), 400, refusal("asset id may only contain a-z, 0-9, '_' and '-'")},
        {"/asset/..%2Flogo", upload(logo), 400, refusal("asset id may only contain a-z, 0-9, '_' and '-'")},
        {"/asset/logo", upload("kaffe"), 400, refusal("not a PNG (too short)")},
    };
    for (const auto& c : cases) {
        const auto answer = server.post(c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << c.path << " " << c.body.substr(0, 40);
        EXPECT_EQ(answer.body, c.answer);
    }
    // The reader's and the decoder's own texts follow the fixed start.
    const struct {
        std::string body, start;
    } unreadable[] = {
        {"nej", "invalid JSON: "},
        {R"({"type":"png"})", "invalid JSON: missing field `data`"},
        {R"({"data":"a","data":"b"})", "invalid JSON: "},
        {R"({"data":"!!!!"})", "invalid base64: "},
    };
    for (const auto& c : unreadable) {
        const auto answer = server.post("/asset/logo", c.body);
        EXPECT_EQ(answer.status, 400) << c.body;
        const auto body = nlohmann::json::parse(answer.body);
        EXPECT_EQ(body.size(), 2u);
        EXPECT_EQ(body["success"], false);
        EXPECT_THAT(body["message"].get<std::string>(), StartsWith(c.start)) << c.body;
    }
    EXPECT_EQ(TempDir::read(assets / "logo.png"), logo);
    EXPECT_FALSE(fs::exists(dir.path() / "logo.png"));
    EXPECT_EQ(server.post("/asset/logo", std::string(pellico::http_server::print_body_limit + 1, 'x')).status, 413);
}

TEST_F(asset_routes, log_lines) {
    testing_support::StderrCapture log;
    ASSERT_EQ(server.post("/asset/logo", upload(logo)).status, 200);
    ASSERT_EQ(server.post("/asset/Logo", upload(logo)).status, 400);
    ASSERT_EQ(server.post("/asset/logo", "nej").status, 400);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  fmt::format("[Asset] lagrade \"logo\" (300x100 px, {} byte) -> {}", logo.size(),
                              (fs::canonical(assets) / "logo.png").string()),
                  "[Asset] avvisade \"Logo\": asset id may only contain a-z, 0-9, '_' and '-'"}));
}

TEST_F(asset_routes, fetch_and_delete) {
    ASSERT_EQ(server.post("/asset/logo", upload(logo)).status, 200);
    const auto fetched = server.request("GET", "/asset/logo");
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, logo);
    EXPECT_THAT(fetched.head, HasSubstr("Content-Type: image/png\r\ncache-control: no-store"));

    const struct {
        std::string method, path;
        int status;
        std::string answer;
    } cases[] = {
        {"GET", "/asset/nix", 404, refusal(R"(no asset "nix" stored)")},
        {"GET", "/asset/Nix", 400, refusal("asset id may only contain a-z, 0-9, '_' and '-'")},
        {"DELETE", "/asset/logo", 200, R"({"success":true,"message":"deleted logo"})"},
        {"DELETE", "/asset/logo", 404, refusal(R"(no asset "logo" stored)")},
        {"GET", "/asset/logo", 404, refusal(R"(no asset "logo" stored)")},
        {"DELETE", "/asset/..%2Flogo", 400, refusal("asset id may only contain a-z, 0-9, '_' and '-'")},
    };
    for (const auto& c : cases) {
        const auto answer = server.request(c.method, c.path);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(answer.body, c.answer) << c.method << " " << c.path;
    }
    EXPECT_EQ(server.request("PUT", "/asset/logo").status, 405);
}

TEST_F(asset_routes, a_logo_linked_out_of_the_folder_is_not_served) {
    fs::create_directories(assets);
    const auto outside = dir.write("hostname", "kassa-1\n");
    fs::create_symlink(outside, assets / "logo.png");
    const auto answer = server.request("GET", "/asset/logo");
    EXPECT_EQ(answer.status, 400);
    EXPECT_THAT(answer.body, HasSubstr("leads outside the asset folder"));
    EXPECT_THAT(answer.body, testing::Not(HasSubstr("kassa-1")));
}

// The serial print server's kind of state: "logo" also goes to the printer's NV memory.
TEST_F(asset_routes, nv_an_uploaded_logo_is_defined_in_the_printer) {
    TempDir dir;
    testing_support::PtyPair line(dir.path() / "printer", dir.path() / "far");
    ASSERT_TRUE(line.plug()) << "socat made no pty pair";
    testing_support::FarEnd far(line.far());
    ASSERT_TRUE(far.is_open());
    const NvLogoTarget target{line.device().string(), 115200, 384, 1};
    RouterServer server(pellico::asset_routes::asset_router(
        std::make_shared<const AssetState>(AssetState{dir.path() / "assets", target})));
    const auto logo = pellico_test::black_png(300, 100);

    testing_support::StderrCapture log;
    std::string received;
    std::thread reader([&] { received = far.read(9 + 3952); });
    const auto answer = server.post("/asset/logo", upload(logo));
    reader.join();
    EXPECT_EQ(answer.status, 200);
    ASSERT_EQ(received.size(), 9u + 3952) << "the far end of the printer's line got too little";
    // Initialise, then FS q with one image of 38 x 13 bytes (304 x 104 dots).
    EXPECT_EQ(received.substr(0, 9), std::string("\x1B\x40\x1C\x71\x01\x26\x00\x0D\x00", 9));
    EXPECT_EQ(static_cast<unsigned char>(received[9]), 0xFF);  // the top left column, all black
    EXPECT_EQ(log.lines().at(0), "[Asset] logotypen lagrad i skrivarens NV-minne, plats 1 (304 punkter bred)");

    // Other ids stay off the printer.
    ASSERT_EQ(server.post("/asset/kvitto", upload(logo)).status, 200);
    EXPECT_EQ(far.read(1, std::chrono::milliseconds(200)), "");

    // Without the printer the upload still stores the logo.
    line.unplug();
    const auto unplugged = server.post("/asset/logo", upload(pellico_test::black_png(8, 8)));
    EXPECT_EQ(unplugged.status, 200);
    EXPECT_EQ(unplugged.body, R"({"success":true,"message":"stored logo","width":8,"height":8})");
    EXPECT_THAT(log.text(), HasSubstr("[Asset] kunde INTE lagra logotypen i NV-minnet (open " +
                                      line.device().string() + ": "));
    EXPECT_THAT(log.text(), HasSubstr(") - kvittot skrivs ut utan logotyp\n"));
}

TEST_F(asset_routes, nv_refusals_of_the_nv_definition) {
    pellico_test::AsyncRunner runner;
    const NvLogoTarget nowhere{"/dev/no-such-printer", 9600, 384, 1};
    // The failure text, or "defined".
    const auto defined = [&](std::string png) {
        auto define = [](NvLogoTarget target, std::string bytes) -> boost::asio::awaitable<std::string> {
            const auto result = co_await pellico::asset_routes::store_logo_in_nv(target, std::move(bytes));
            co_return result ? std::string("defined") : result.error();
        };
        return runner.run(define(nowhere, std::move(png)));
    };
    EXPECT_EQ(defined(pellico_test::black_png(8, 8)), "open /dev/no-such-printer: No such file or directory");
    EXPECT_EQ(defined(pellico_test::png_header(65535, 65535)), "decode PNG: picture of 65535x65535 dots is too large");
    // Taller than FS q takes: refused before the port is opened.
    EXPECT_THAT(defined(pellico_test::black_png(8, 2400)), HasSubstr("outside what FS q accepts"));
}

// One permit per port path: a second holder of the same port waits, another port does not.
TEST_F(asset_routes, nv_ports_are_held_one_at_a_time) {
    namespace asio = boost::asio;
    using pellico::serial_printer::hold_port;
    asio::io_context io;
    std::optional<pellico::async_lock::AsyncLock::Guard> first;
    bool second = false;
    bool other = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { first.emplace(co_await hold_port("/dev/ttyS7")); },
                   asio::detached);
    io.poll();
    ASSERT_TRUE(first);
    io.restart();
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        const auto guard = co_await hold_port("/dev/ttyS7");
        second = true;
    }, asio::detached);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        const auto guard = co_await hold_port("/dev/ttyS8");
        other = true;
    }, asio::detached);
    io.poll();
    EXPECT_FALSE(second);
    EXPECT_TRUE(other);
    first.reset();
    io.restart();
    io.poll();
    EXPECT_TRUE(second);
}

}  // namespace
