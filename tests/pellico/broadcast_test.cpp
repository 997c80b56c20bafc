#include "pellico/src/broadcast.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>

#include "tests/pellico/async_runner.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using pellico::broadcast::Channel;
using pellico::broadcast::Received;
using pellico::broadcast::Receiver;

std::vector<std::uint8_t> numbered(unsigned n) {
    return {static_cast<std::uint8_t>(n & 0xff), static_cast<std::uint8_t>(n >> 8)};
}

unsigned number_of(const Received& received) {
    return (*received.chunk)[0] | ((*received.chunk)[1] << 8);
}

// The ring of the serial hub.
class serial_hub_ring : public ::testing::Test {
  protected:
    Received take(Receiver& receiver) { return runner.run(receiver.receive()); }

    pellico_test::AsyncRunner runner;
    Channel channel;
};

TEST_F(serial_hub_ring, AReceiverMoreThan256BehindIsToldItsLagAndResumesAtTheOldest) {
    auto receiver = channel.subscribe();
    for (unsigned n = 1; n <= 300; ++n) channel.send(numbered(n));

    const auto lag = take(receiver);
    EXPECT_EQ(lag.chunk, nullptr);
    EXPECT_EQ(lag.missed, 44u);
    for (unsigned n = 45; n <= 300; ++n) {
        const auto got = take(receiver);
        ASSERT_NE(got.chunk, nullptr) << n;
        EXPECT_EQ(number_of(got), n);
    }
}

TEST_F(serial_hub_ring, ALateSubscriberSeesOnlyLaterChunks) {
    auto early = channel.subscribe();
    channel.send(numbered(1));
    auto late = channel.subscribe();
    channel.send(numbered(2));
    EXPECT_EQ(number_of(take(late)), 2u);
    EXPECT_EQ(number_of(take(early)), 1u);
}

TEST_F(serial_hub_ring, WithoutReceiversChunksAreDropped) {
    channel.send(numbered(1));
    auto receiver = channel.subscribe();
    channel.send(numbered(2));
    EXPECT_EQ(number_of(take(receiver)), 2u);
}

TEST_F(serial_hub_ring, ReceiversAreIndependent) {
    auto quick = channel.subscribe();
    auto slow = channel.subscribe();
    for (unsigned n = 1; n <= 10; ++n) {
        channel.send(numbered(n));
        EXPECT_EQ(number_of(take(quick)), n);
    }
    for (unsigned n = 1; n <= 10; ++n) EXPECT_EQ(number_of(take(slow)), n);
}

TEST_F(serial_hub_ring, AWaitingReceiverWakesOnTheNextSend) {
    auto receiver = channel.subscribe();
    auto waiting = asio::co_spawn(runner.executor(), receiver.receive(), asio::use_future);
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    channel.send(numbered(7));
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(number_of(waiting.get()), 7u);
}

TEST_F(serial_hub_ring, ACancelledReceiveThrowsAndTheReceiverGoesOn) {
    auto receiver = channel.subscribe();
    asio::cancellation_signal stop;
    auto waiting = asio::co_spawn(runner.executor(), receiver.receive(),
                                  asio::bind_cancellation_slot(stop.slot(), asio::use_future));
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    asio::post(runner.executor(), [&stop] { stop.emit(asio::cancellation_type::terminal); });
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(waiting.get(), boost::system::system_error);
    channel.send(numbered(8));
    EXPECT_EQ(number_of(take(receiver)), 8u);
}

}  // namespace
