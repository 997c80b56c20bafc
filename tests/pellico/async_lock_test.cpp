#include "pellico/src/async_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using pellico::async_lock::AsyncLock;

asio::awaitable<void> hold_for(AsyncLock& lock, std::chrono::milliseconds length) {
    const auto guard = co_await lock.lock();
    asio::steady_timer timer(co_await asio::this_coro::executor, length);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> take(AsyncLock& lock, std::vector<int>& order, int who) {
    const auto guard = co_await lock.lock();
    order.push_back(who);
}

// One thread: the tasks come to the lock in the order they are started.
TEST(serial_hub_lock, ServesWaitersInArrivalOrder) {
    asio::io_context io;
    AsyncLock lock;
    std::vector<int> order;
    asio::co_spawn(io, hold_for(lock, 50ms), asio::detached);
    for (int who = 1; who <= 5; ++who) asio::co_spawn(io, take(lock, order, who), asio::detached);
    io.run_for(10s);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(serial_hub_lock, ACancelledWaiterLeavesTheQueue) {
    asio::io_context io;
    AsyncLock lock;
    std::vector<int> order;
    asio::cancellation_signal stop;
    asio::co_spawn(io, hold_for(lock, 50ms), asio::detached);
    asio::co_spawn(io, take(lock, order, 1), asio::detached);
    asio::co_spawn(io, take(lock, order, 2), asio::bind_cancellation_slot(stop.slot(), asio::detached));
    asio::co_spawn(io, take(lock, order, 3), asio::detached);
    io.run_for(10ms);
    stop.emit(asio::cancellation_type::terminal);
    io.run_for(10s);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    // The permit is free again.
    asio::co_spawn(io, take(lock, order, 4), asio::detached);
    io.restart();
    io.run_for(10s);
    EXPECT_EQ(order, (std::vector<int>{1, 3, 4}));
}

// With more permits, that many hold at once and the rest wait their turn.
TEST(serial_hub_lock, WithMorePermitsThatManyHoldAtOnce) {
    asio::io_context io;
    AsyncLock lock(3);
    std::vector<int> order;
    for (int who = 1; who <= 3; ++who) asio::co_spawn(io, hold_for(lock, 50ms), asio::detached);
    asio::co_spawn(io, take(lock, order, 4), asio::detached);
    io.run_for(10ms);
    EXPECT_TRUE(order.empty()) << "a fourth held while three did";
    io.run_for(10s);
    EXPECT_EQ(order, (std::vector<int>{4}));
}

}  // namespace
