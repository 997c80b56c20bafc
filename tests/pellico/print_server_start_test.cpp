#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "pellico/src/http_server.hpp"
#include "pellico/src/port_probe.hpp"
#include "pellico/src/runtime.hpp"
#include "tests/pellico/printer_listeners.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
using pellico::config::Config;
using pellico::config::extract_json_string;
using pellico::runtime::Runtime;

pellico::ServiceResult probe(const std::string& addr) {
    auto runtime = std::move(Runtime::start()).value();
    return runtime->block_on(pellico::config::refuse_if_port_is_taken(addr));
}

std::string advice(const std::string& addr, const std::string& who, const std::string& port) {
    return addr + " is already in use - " + who +
           " is answering on it. Stop it first (Windows: netstat -ano | findstr :" + port +
           ", then taskkill /F /PID <pid>), or start this one on a different --http port.";
}

const std::string stranger = "some other service (it does not answer /status like a pellico)";

TEST(print_server_start, FreePortPasses) {
    EXPECT_TRUE(probe("127.0.0.1:" + std::to_string(testing_support::free_port())));
}

TEST(print_server_start, SilentPeerIsSomeOtherService) {
    testing_support::DeafPrinter peer;
    const auto result = probe(peer.address());
    ASSERT_FALSE(result);
    const auto port = peer.address().substr(peer.address().rfind(':') + 1);
    EXPECT_EQ(result.error(), advice(peer.address(), stranger, port));
}

TEST(print_server_start, ColonAddressIsProbedOnLoopback) {
    testing_support::RecordingPrinter peer;
    const auto port = std::to_string(peer.port());
    for (const std::string& addr : {":" + port, "0.0.0.0:" + port}) {
        const auto result = probe(addr);
        ASSERT_FALSE(result) << addr;
        EXPECT_EQ(result.error(), advice(addr, stranger, port));
    }
    ASSERT_TRUE(peer.wait_closed(2));
    EXPECT_EQ(peer.received(), (std::vector<std::string>(2, "GET /status HTTP/1.0\r\n\r\n")));
}

TEST(print_server_start, SecondInstanceNamesTheFirst) {
    testing_support::TempDir dir;
    // Every PORT of the text is replaced, this one too.
    const auto assets = dir.path() / "PORT-assets";
    std::filesystem::create_directory(assets);
    Config config;
    config.http_addr = "127.0.0.1:" + std::to_string(testing_support::free_port());
    config.net_printer = "127.0.0.1:9";
    config.asset_dir = assets;
    auto first = std::move(Runtime::start()).value();
    asio::co_spawn(first->executor(), pellico::http_server::run_http_server_with(config, std::nullopt),
                   asio::detached);
    const auto port = config.http_addr.substr(config.http_addr.rfind(':') + 1);
    for (int i = 0; i < 500 && !testing_support::connect_loopback(std::stoi(port)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    auto second = std::move(Runtime::start()).value();
    const auto result = second->block_on(pellico::http_server::run_http_server_with(config, std::nullopt));
    ASSERT_FALSE(result);
    auto canonical = std::filesystem::canonical(assets).string();
    canonical.replace(canonical.rfind("PORT"), 4, port);
    EXPECT_EQ(result.error(),
              advice(config.http_addr, "another pellico (assets -> " + canonical + ")", port));
}

TEST(print_server_start, ExtractJsonString) {
    struct Case {
        std::string json;
        std::optional<std::string> value;
    };
    const std::vector<Case> cases = {
        {R"({"asset_dir":"C:\\Vexo\\assets","x":1})", "C:\\Vexo\\assets"},
        {R"({"asset_dir": "C:\\Vexo"})", std::nullopt},
        {R"({"asset_dir":"/srv/a\"b"})", "/srv/a\\"},
        {R"({"asset_dir":"tab\tkept"})", "tab\\tkept"},
        {R"({"asset_dir":"unterminated)", std::nullopt},
        {R"({"other":"x"})", std::nullopt},
        {"HTTP/1.1 503 Service Unavailable\r\n\r\n{\"asset_dir\":\"/opt/pellico/assets\"}",
         "/opt/pellico/assets"},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_json_string(c.json, "asset_dir"), c.value) << c.json;
}

TEST(print_server_start, Capabilities) {
    using Pairs = discovery::TxtProperties;
    Config star;
    star.options.dialect = pellico::config::Dialect::StarPrnt;
    star.options.cut = true;
    star.net_printer = "10.0.0.5";
    EXPECT_EQ(pellico::http_server::capabilities(star), (Pairs{{"typ", "natverk"},
                                                               {"dialekt", "starprnt"},
                                                               {"bredd", "576 punkter"},
                                                               {"grafik", "1"},
                                                               {"qr", "1"},
                                                               {"kniv", "1"},
                                                               {"version", "0.1.0"}}));

    Config terminal = star;
    terminal.worldline = samport::SamportConfig{};
    terminal.windows_printer = "Kassa 1";
    EXPECT_EQ(pellico::http_server::capabilities(terminal), (Pairs{{"typ", "worldline"},
                                                                   {"dialekt", "starprnt"},
                                                                   {"bredd", "34 tecken"},
                                                                   {"grafik", "0"},
                                                                   {"qr", "1"},
                                                                   {"kniv", "0"},
                                                                   {"version", "0.1.0"}}));

    Config queue;
    queue.windows_printer = "Kassa 1";
    queue.net_printer = "10.0.0.5";
    queue.options.width = 384;
    const auto properties = pellico::http_server::capabilities(queue);
    EXPECT_EQ(properties[0].second, "windows-ko");
    EXPECT_EQ(properties[1].second, "escpos");
    EXPECT_EQ(properties[2].second, "384 punkter");
    EXPECT_EQ(properties[5].second, "0");
    EXPECT_EQ(pellico::http_server::capabilities(Config{})[0].second, "usb");
}

}  // namespace
