#include <gtest/gtest.h>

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

}  // namespace
