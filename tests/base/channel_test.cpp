#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/src/channel.hpp"

namespace {

using base::channel::make;

TEST(channel, values_arrive_in_order_and_the_end_of_all_senders_ends_the_stream) {
    auto [tx, rx] = make<int>();
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([tx = tx, t] {
            for (int i = 0; i < 250; ++i) tx.send(t * 1000 + i);
        });
    }
    tx = {};
    std::vector<int> last(4, -1);
    int count = 0;
    while (auto v = rx.recv()) {
        const int t = *v / 1000;
        EXPECT_GT(*v % 1000, last[t]);  // each sender's values in its order
        last[t] = *v % 1000;
        ++count;
    }
    for (auto& s : senders) s.join();
    EXPECT_EQ(count, 1000);
}

TEST(channel, a_gone_receiver_fails_every_send_and_drops_what_was_queued) {
    auto [tx, rx] = make<base::channel::Sender<std::string>>();
    auto [reply_tx, reply_rx] = make<std::string>();
    EXPECT_TRUE(tx.send(std::move(reply_tx)));
    { auto gone = std::move(rx); }
    // The queued sender died with the queue, so its own receiver wakes empty.
    EXPECT_EQ(reply_rx.recv(), std::nullopt);
    EXPECT_FALSE(tx.send({}));
    EXPECT_FALSE(base::channel::Sender<int>().send(1));
}

TEST(channel, a_waiting_receiver_wakes_when_the_last_sender_goes) {
    auto [tx, rx] = make<int>();
    std::optional<int> got = 7;
    std::thread waiter([&rx = rx, &got] { got = rx.recv(); });
    auto copy = tx;
    tx = {};
    copy = {};
    waiter.join();
    EXPECT_EQ(got, std::nullopt);
}

TEST(channel, a_timed_receive_tells_a_value_from_a_time_out_and_from_the_end) {
    using base::channel::RecvError;
    auto [tx, rx] = make<int>();
    tx.send(1);
    const auto first = rx.recv_for(std::chrono::milliseconds(0));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 1);
    const auto none = rx.recv_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), RecvError::TimedOut);
    std::thread late([tx = std::move(tx)] { tx.send(2); });
    const auto second = rx.recv_for(std::chrono::seconds(30));
    late.join();
    ASSERT_TRUE(second) << "waited 30 s for the value sent from the other thread";
    EXPECT_EQ(*second, 2);
    const auto closed = rx.recv_for(std::chrono::seconds(30));
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), RecvError::Closed);
}

}  // namespace
