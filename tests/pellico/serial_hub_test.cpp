#include "pellico/src/serial_hub.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "pellico/src/pause.hpp"
#include "tests/pellico/async_runner.hpp"
#include "tests/support/pty_pair.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using pellico::broadcast::Receiver;
using pellico::serial_bridge::SerialHub;
using testing_support::FarEnd;
using testing_support::PtyPair;
using testing_support::StderrCapture;
using testing_support::TempDir;

pellico::config::Config config_for(const std::filesystem::path& device, bool verbose = false) {
    pellico::config::Config config;
    config.serial = {device.string(), 9600};
    config.options.verbose = verbose;
    return config;
}

asio::awaitable<std::optional<std::string>> receive_within(Receiver& receiver,
                                                           std::chrono::milliseconds limit) {
    auto got = co_await (receiver.receive() || pellico::pause(limit));
    if (got.index() != 0) co_return std::nullopt;
    const auto& received = std::get<0>(got);
    if (!received.chunk) co_return std::string("<lag>");
    co_return std::string(received.chunk->begin(), received.chunk->end());
}

class serial_hub : public ::testing::Test {
  protected:
    std::shared_ptr<SerialHub> start(bool verbose = false) {
        return runner.run(pellico::serial_bridge::start_serial_hub(config_for(line.device(), verbose)));
    }
    std::optional<std::string> receive(Receiver& receiver, std::chrono::milliseconds limit = 5s) {
        return runner.run(receive_within(receiver, limit));
    }
    void write(SerialHub& hub, const std::string& bytes) {
        const std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                 bytes.size());
        runner.run(hub.write_to_serial(span));
    }
    bool has(const std::string& line) {
        return StderrCapture::eventually([&] { return log.count(line) > 0; });
    }

    StderrCapture log;
    TempDir dir;
    PtyPair line{dir.path() / "dev", dir.path() / "far"};
    pellico_test::AsyncRunner runner;
};

TEST_F(serial_hub, ThreeThousandBytesArriveWholeInOrderInChunksOfAtMost1024) {
    ASSERT_TRUE(line.plug());
    const auto hub = start();
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"[Serial] opened " + line.device().string() + " @ 9600 baud"}));
    auto receiver = hub->subscribe();
    FarEnd far(line.far());
    std::string sent;
    for (int i = 0; i < 3000; ++i) sent += static_cast<char>('0' + i % 43);
    far.write(sent);

    std::string got;
    while (got.size() < sent.size()) {
        const auto chunk = receive(receiver);
        ASSERT_TRUE(chunk) << "after " << got.size() << " bytes";
        ASSERT_NE(*chunk, "<lag>");
        EXPECT_GE(chunk->size(), 1u);
        EXPECT_LE(chunk->size(), 1024u);
        got += *chunk;
    }
    EXPECT_EQ(got, sent);
}

TEST_F(serial_hub, AMissingPortWarnsOnceThenOpensSilentlyWhenPluggedIn) {
    const auto hub = start();
    const std::string warning = "[Serial] warning: open " + line.device().string() +
                                ": No such file or directory (will retry when clients connect)";
    std::this_thread::sleep_for(1200ms);  // two retries and more
    EXPECT_EQ(log.lines(), std::vector<std::string>{warning});

    auto receiver = hub->subscribe();
    ASSERT_TRUE(line.plug());
    FarEnd far(line.far());
    std::optional<std::string> got;
    for (int i = 0; i < 50 && !got; ++i) {
        far.write("x");
        got = receive(receiver, 200ms);
    }
    ASSERT_TRUE(got) << "the port was never opened";
    EXPECT_EQ(log.lines(), std::vector<std::string>{warning});
}

TEST_F(serial_hub, UnpluggedItSaysSoDropsWritesAndReopens) {
    ASSERT_TRUE(line.plug());
    const auto hub = start();
    auto receiver = hub->subscribe();
    line.unplug();
    ASSERT_TRUE(has("[Serial] read error: Input/output error - retrying in 2s"));
    write(*hub, "abc");
    EXPECT_EQ(log.count("[WS->Serial] no serial port open, dropping 3 bytes"), 1u);
    ASSERT_TRUE(line.plug());
    ASSERT_TRUE(has("[Serial] reopened " + line.device().string()));

    FarEnd far(line.far());
    far.write("back");
    std::string got;
    while (got.size() < 4) {
        const auto chunk = receive(receiver);
        ASSERT_TRUE(chunk);
        got += *chunk;
    }
    EXPECT_EQ(got, "back");
    write(*hub, "out");
    EXPECT_EQ(far.read(3), "out");
    EXPECT_EQ(log.count("[Serial] read error: ", true), 1u);
    EXPECT_EQ(log.count("[Serial] reopened ", true), 1u);
}

TEST_F(serial_hub, LeftUnpluggedTheReopenFailsOnceThenRetriesSilently) {
    ASSERT_TRUE(line.plug());
    const auto hub = start();
    line.unplug();
    const std::string failed =
        "[Serial] reopen failed: open " + line.device().string() + ": No such file or directory";
    ASSERT_TRUE(has(failed));
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(log.lines().size(), 3u) << log.text();  // opened, read error, reopen failed
    EXPECT_EQ(log.count(failed), 1u);
}

TEST_F(serial_hub, ASecondHubOnTheDeviceWarnsOnceThenStaysSilent) {
    ASSERT_TRUE(line.plug());
    const auto first = start();
    const auto second = start();
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"[Serial] opened " + line.device().string() + " @ 9600 baud",
                                        "[Serial] warning: open " + line.device().string() +
                                            ": Device or resource busy (will retry when clients connect)"}));
}

TEST_F(serial_hub, ConcurrentWritesArriveWholeOneAfterTheOther) {
    ASSERT_TRUE(line.plug());
    const auto hub = start();
    FarEnd far(line.far());
    const std::string a(10 * 1024, 'a'), b(10 * 1024, 'b');
    auto write_a = asio::co_spawn(
        runner.executor(), hub->write_to_serial({reinterpret_cast<const std::uint8_t*>(a.data()), a.size()}),
        asio::use_future);
    auto write_b = asio::co_spawn(
        runner.executor(), hub->write_to_serial({reinterpret_cast<const std::uint8_t*>(b.data()), b.size()}),
        asio::use_future);
    const auto got = far.read(a.size() + b.size());
    write_a.get();
    write_b.get();
    EXPECT_TRUE(got == a + b || got == b + a) << "interleaved";
}

TEST_F(serial_hub, VerboseLinesCarryTheCountsAndQuietHubsSayNothing) {
    ASSERT_TRUE(line.plug());
    {
        const auto hub = start(true);
        auto receiver = hub->subscribe();
        FarEnd far(line.far());
        write(*hub, "hello");
        write(*hub, "");
        far.write("abc");
        ASSERT_EQ(receive(receiver), "abc");
        EXPECT_EQ(far.read(5), "hello");
        EXPECT_EQ(log.count("[WS->Serial] 5 bytes"), 1u);
        EXPECT_EQ(log.count("[WS->Serial] 0 bytes"), 1u);
        EXPECT_EQ(log.count("[Serial->WS] 3 bytes"), 1u);
    }
}

TEST_F(serial_hub, QuietHubSaysNothingOfReadsAndWrites) {
    ASSERT_TRUE(line.plug());
    const auto hub = start(false);
    auto receiver = hub->subscribe();
    FarEnd far(line.far());
    write(*hub, "hello");
    far.write("abc");
    ASSERT_EQ(receive(receiver), "abc");
    EXPECT_EQ(far.read(5), "hello");
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
}

}  // namespace
