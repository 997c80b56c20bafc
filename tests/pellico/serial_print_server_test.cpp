#include "pellico/src/serial_http_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pellico/src/runtime.hpp"
#include "tests/pellico/png_files.hpp"
#include "tests/pellico/router_server.hpp"
#include "tests/pellico/text_bytes.hpp"
#include "tests/support/pty_pair.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using pellico_test::hex_bytes;
using pellico_test::RouterServer;
using testing::HasSubstr;
using testing::StartsWith;

std::string layout(const std::string& rows) {
    return R"({"receipt_width":"80mm","rows":[)" + rows + R"(],"footer":["Tack!"]})";
}
const std::string logo_row = R"({"type":"image","source":"logo","align":"center","width_percent":40})";
const std::string kvitto_row = R"({"type":"text","style":"normal","columns":["Kvitto"]})";

std::string answer(bool success, const std::string& message) {
    return R"({"success":)" + std::string(success ? "true" : "false") + R"(,"message":")" + message + "\"}";
}

// The serial print server's routes on a loopback port, its printer a pty
// pair whose far end the test reads.
class serial_print_server : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(line.plug()) << "socat made no pty pair";
        far.emplace(line.far());
        ASSERT_TRUE(far->is_open());
    }
    // What reached the printer: `count` bytes, or what came before it went quiet.
    std::string printed(std::size_t count) { return far->read(count, 3s); }
    bool printed_nothing() { return far->read(1, 200ms).empty(); }

    testing_support::TempDir dir;
    testing_support::PtyPair line{dir.path() / "printer", dir.path() / "far"};
    std::optional<testing_support::FarEnd> far;
    RouterServer server{pellico::serial_http_server::serial_print_server_router(
        line.device().string(), 9600, dir.path() / "assets", dir.path() / "export")};
    testing_support::StderrCapture log;
};

TEST_F(serial_print_server, FeedCutWritesTheFeedAndCutItIsAsked) {
    struct Case {
        std::string body;
        int status;
        std::string message_start;
        std::string bytes;
    };
    const std::vector<Case> cases{
        {R"({"feed":3,"cut":true})", 200, "fed/cut successfully", std::string(7, '\n') + "\x1B\x69"},
        {R"({"feed":2})", 200, "fed/cut successfully", "\n\n"},
        {R"({"cut":true,"other":1})", 200, "fed/cut successfully", "\n\n\n\n\x1B\x69"},
        {"", 200, "fed/cut successfully", ""},
        {"{}", 200, "fed/cut successfully", ""},
        {R"({"feed":-1})", 400, "invalid JSON: ", ""},
        {R"({"feed":1.5})", 400, "invalid JSON: ", ""},
        {R"({"cut":"yes"})", 400, "invalid JSON: ", ""},
        {R"({"feed":1,"feed":2})", 400, "invalid JSON: ", ""},
        {"\n", 400, "invalid JSON: ", ""},
    };
    for (const auto& c : cases) {
        const auto got = server.post("/feed_cut", c.body);
        EXPECT_EQ(got.status, c.status) << c.body;
        const auto expected = c.status == 200 ? answer(true, c.message_start)
                                              : R"({"success":false,"message":")" + c.message_start;
        EXPECT_THAT(got.body, StartsWith(expected)) << c.body;
        if (c.bytes.empty()) {
            EXPECT_TRUE(printed_nothing()) << c.body;
        } else {
            EXPECT_EQ(hex_bytes(printed(c.bytes.size())), hex_bytes(c.bytes)) << c.body;
        }
    }
    EXPECT_EQ(log.count("[SerialFeedCut] feed=3 cut=true"), 1u);
    EXPECT_EQ(log.count("[SerialFeedCut] feed=0 cut=false"), 2u);
    EXPECT_EQ(log.count("[SerialFeedCut] done"), 5u);
}

TEST_F(serial_print_server, ALayoutPrintsAsTextWithTheLogoFromNvOnceOneIsStored) {
    const auto body = layout(logo_row + "," + kvitto_row);
    const std::string start("\x1B\x40\x1B\x74\x00", 5);
    const std::string rest = "Kvitto\nTack!\n\n\n\n";

    auto got = server.post("/print_layout", body);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, answer(true, "printed successfully"));
    const std::string without_logo = start + "[BILD: logo]\n" + rest;
    EXPECT_EQ(hex_bytes(printed(without_logo.size())), hex_bytes(without_logo));

    std::filesystem::create_directories(dir.path() / "assets");
    pellico_test::write_png(dir.path() / "assets" / "logo.png", 8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 0));
    got = server.post("/print_layout", body);
    EXPECT_EQ(got.status, 200);
    // Centred: ESC a 1, FS p 1 0, ESC a 0.
    const std::string with_logo = start + std::string("\x1B\x61\x01\x1C\x70\x01\x00\x1B\x61\x00\n", 11) + rest;
    EXPECT_EQ(hex_bytes(printed(with_logo.size())), hex_bytes(with_logo));

    EXPECT_EQ(log.count("[SerialPrintLayout] job received: 2 row(s)"), 2u);
    EXPECT_EQ(log.count("[SerialPrintLayout] done (" + std::to_string(without_logo.size()) + " bytes)"), 1u);
    EXPECT_EQ(log.count("[SerialPrintLayout] done (" + std::to_string(with_logo.size()) + " bytes)"), 1u);
}

TEST_F(serial_print_server, RefusedLayoutsSendNoByte) {
    const auto qr_too_long = layout(R"({"type":"qr","data":")" + std::string(2332, 'a') + R"(","align":"left","width_percent":40})");
    struct Case {
        std::string body;
        int status;
        std::string message;  // the start of it
    };
    const std::vector<Case> cases{
        {"", 400, "invalid JSON: "},
        {"[]", 400, "invalid JSON: "},
        {layout(kvitto_row + ","), 400, "invalid JSON: "},
        {qr_too_long, 400, "QR data of 2332 bytes does not fit in a QR code"},
    };
    for (const auto& c : cases) {
        const auto got = server.post("/print_layout", c.body);
        EXPECT_EQ(got.status, c.status) << c.body.substr(0, 60);
        EXPECT_THAT(got.body, StartsWith(R"({"success":false,"message":")" + c.message)) << c.body.substr(0, 60);
        EXPECT_TRUE(printed_nothing()) << c.body.substr(0, 60);
    }
    EXPECT_EQ(log.count("[SerialPrintLayout] error: QR data of 2332 bytes does not fit in a QR code"), 1u);
    EXPECT_EQ(log.count("[SerialPrintLayout] error: ", true), 1u) << "a body that is no layout is not logged";
}

TEST_F(serial_print_server, WithoutThePrinterAJobFailsWithTheOpenError) {
    line.unplug();
    const auto open_error = "open " + line.device().string() + ": No such file or directory";
    const auto layout_answer = server.post("/print_layout", layout(kvitto_row));
    EXPECT_EQ(layout_answer.status, 500);
    EXPECT_EQ(layout_answer.body, answer(false, open_error));
    const auto feed_answer = server.post("/feed_cut", R"({"feed":3,"cut":true})");
    EXPECT_EQ(feed_answer.status, 500);
    EXPECT_EQ(feed_answer.body, answer(false, open_error));
    EXPECT_EQ(log.count("[SerialPrintLayout] error: " + open_error), 1u);
    EXPECT_EQ(log.count("[SerialFeedCut] error: " + open_error), 1u);
}

TEST_F(serial_print_server, OnlyThePrintLogoAndExportRoutesAreServed) {
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/status"}, {"POST", "/print"}, {"POST", "/render_pdf"}, {"POST", "/open_drawer"},
             {"GET", "/setup"}, {"GET", "/"}}) {
        EXPECT_EQ(server.request(method, path).status, 404) << method << " " << path;
    }
    EXPECT_EQ(server.request("GET", "/print_layout").status, 405);
    const auto logo = server.request("GET", "/asset/logo");
    EXPECT_EQ(logo.status, 404);
    EXPECT_THAT(logo.body, HasSubstr("logo"));
}

TEST_F(serial_print_server, JobsSentAtOnceReachThePrinterEachWhole) {
    std::vector<std::string> jobs;
    for (int i = 0; i < 4; ++i) {
        jobs.push_back(std::string("\x1B\x40\x1B\x74\x00", 5) + "Jobb " + std::to_string(i) + "\nTack!\n\n\n\n");
    }
    std::vector<std::thread> tills;
    std::vector<int> statuses(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        tills.emplace_back([&, i] {
            const auto row = R"({"type":"text","style":"normal","columns":["Jobb )" + std::to_string(i) + "\"]}";
            statuses[i] = server.post("/print_layout", layout(row)).status;
        });
    }
    const auto received = printed(jobs.size() * jobs[0].size());
    for (auto& till : tills) till.join();
    EXPECT_EQ(statuses, std::vector<int>(jobs.size(), 200));
    for (const auto& job : jobs) EXPECT_THAT(received, HasSubstr(job)) << "a job was split by another";
}

boost::asio::awaitable<pellico::ServiceResult> restored(pellico::asset_routes::NvLogoTarget target,
                                                        std::filesystem::path assets) {
    co_await pellico::serial_http_server::restore_nv_logo(std::move(target), std::move(assets));
    co_return pellico::ServiceResult{};
}

TEST_F(serial_print_server, TheStoredLogoIsDefinedInThePrinterAgain) {
    const auto runtime = std::move(pellico::runtime::Runtime::start()).value();
    const pellico::asset_routes::NvLogoTarget target{line.device().string(), 9600, 384, 1};
    const auto assets = dir.path() / "assets";
    (void)runtime->block_on(restored(target, assets));
    EXPECT_TRUE(printed_nothing()) << "no logo is stored";
    EXPECT_EQ(log.text(), "");

    dir.write("assets/logo.png", pellico_test::black_png(300, 100));
    std::string received;
    std::thread printer([&] { received = printed(9 + 3952); });
    (void)runtime->block_on(restored(target, assets));
    printer.join();
    ASSERT_EQ(received.size(), 9u + 3952);
    EXPECT_EQ(hex_bytes(received.substr(0, 9)), "1B 40 1C 71 01 26 00 0D 00");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"[Asset] logotypen återställd till skrivarens NV-minne (304 punkter bred)"});

    line.unplug();
    (void)runtime->block_on(restored(target, assets));
    EXPECT_EQ(log.count("[Asset] kunde inte återställa logotypen till NV-minnet: open " + line.device().string() +
                        ": No such file or directory"),
              1u);
}

}  // namespace
