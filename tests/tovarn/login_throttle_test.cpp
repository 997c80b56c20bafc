// Password guessing slowed down per address, on a clock the test moves.
#include "src/login_throttle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/support/manual_clock.hpp"

namespace {

using namespace std::chrono_literals;
using tovarn::login_throttle::LoginThrottle;

// For what one address meets: a ceiling over all of them far away.
constexpr std::size_t kNoCeiling = 1'000'000;

// A wrong password from `address`, let in or not: the wait it was told.
std::chrono::seconds wrong_try(LoginThrottle& throttle, const std::string& address) {
    const auto wait = throttle.admit(address);
    if (wait == 0s) throttle.failed(address);
    return wait;
}

TEST(hostile_login_throttle, AfterFiveWrongTriesEachFurtherTryWaitsTwiceAsLongUpToAMinute) {
    testing_support::ManualClock clock;
    LoginThrottle throttle(clock.function());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(wrong_try(throttle, "198.18.5.3"), 0s) << "try " << i + 1;
    const std::vector<std::chrono::seconds> waits = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s};
    for (const auto wait : waits) {
        EXPECT_EQ(wrong_try(throttle, "198.18.5.3"), wait);  // too early: told how long, not looked at
        EXPECT_EQ(wrong_try(throttle, "198.18.5.3"), wait) << "asking again changes nothing";
        clock.advance(wait - 1ms);
        EXPECT_EQ(wrong_try(throttle, "198.18.5.3"), 1s) << "a part of a second left is told as one";
        clock.advance(1ms);
        EXPECT_EQ(wrong_try(throttle, "198.18.5.3"), 0s) << "after waiting " << wait.count() << " s";
    }
}

TEST(hostile_login_throttle, TheRightPasswordAfterTheWaitPassesAndForgetsTheAddress) {
    testing_support::ManualClock clock;
    LoginThrottle throttle(clock.function());
    for (int i = 0; i < 7; ++i) {
        clock.advance(10s);
        EXPECT_EQ(wrong_try(throttle, "10.0.0.9"), 0s);
    }
    EXPECT_EQ(throttle.admit("10.0.0.9"), 4s) << "the right password, too, waits its turn";
    clock.advance(4s);
    ASSERT_EQ(throttle.admit("10.0.0.9"), 0s);
    throttle.succeeded("10.0.0.9");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(wrong_try(throttle, "10.0.0.9"), 0s) << "try " << i + 1 << " afresh";
    EXPECT_EQ(wrong_try(throttle, "10.0.0.9"), 1s);
}

TEST(hostile_login_throttle, AddressesAreCountedApart) {
    testing_support::ManualClock clock;
    LoginThrottle throttle(clock.function());
    for (int i = 0; i < 5; ++i) wrong_try(throttle, "198.18.5.3");
    EXPECT_EQ(wrong_try(throttle, "198.18.5.3"), 1s);
    EXPECT_EQ(wrong_try(throttle, "198.18.5.4"), 0s);
    EXPECT_EQ(throttle.admit("::1"), 0s);
}

// Tries sent side by side: a browser's few requests with the right password
// all pass, a burst of guesses gets a bounded number through before the
// waits begin, and once an address waits only one try passes each opening.
TEST(hostile_login_throttle, TriesSentTogetherAreBoundedAndOnePassesEachOpening) {
    testing_support::ManualClock clock;
    LoginThrottle throttle(clock.function(), kNoCeiling);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(throttle.admit("10.0.0.9"), 0s);
    for (int i = 0; i < 16; ++i) throttle.succeeded("10.0.0.9");

    int let_in = 0;
    for (int i = 0; i < 100; ++i) let_in += throttle.admit("198.18.5.3") == 0s;
    EXPECT_EQ(let_in, static_cast<int>(LoginThrottle::max_pending)) << "all before any answer";
    for (int i = 0; i < let_in; ++i) throttle.failed("198.18.5.3");
    EXPECT_EQ(throttle.admit("198.18.5.3"), 60s);
    clock.advance(60s);
    let_in = 0;
    for (int i = 0; i < 100; ++i) let_in += throttle.admit("198.18.5.3") == 0s;
    EXPECT_EQ(let_in, 1);
    throttle.succeeded("198.18.5.3");
    EXPECT_EQ(throttle.admit("198.18.5.3"), 0s) << "the right one clears the wait";
}

TEST(hostile_login_throttle, AQuietAddressIsForgottenAndTheCountStaysBounded) {
    testing_support::ManualClock clock;
    LoginThrottle throttle(clock.function(), kNoCeiling);
    for (int i = 0; i < 6; ++i) wrong_try(throttle, "198.18.5.3");
    clock.advance(LoginThrottle::forget_after - 1s);
    EXPECT_EQ(throttle.admit("198.18.5.3"), 0s) << "waited long enough; the count goes on";
    throttle.failed("198.18.5.3");
    EXPECT_EQ(throttle.admit("198.18.5.3"), 2s);
    clock.advance(LoginThrottle::forget_after);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(wrong_try(throttle, "198.18.5.3"), 0s) << "forgotten after a quiet spell";

    // Far more addresses than are kept: the newest ones are still counted.
    for (std::size_t i = 0; i < 3 * LoginThrottle::max_addresses; ++i) wrong_try(throttle, "a" + std::to_string(i));
    const std::string newest = "a" + std::to_string(3 * LoginThrottle::max_addresses - 1);
    for (int i = 0; i < 4; ++i) wrong_try(throttle, newest);
    EXPECT_EQ(wrong_try(throttle, newest), 1s);
}

TEST(hostile_login_throttle, AnIPv6AddressCountsWithItsWhole64Network) {
    // What an address counts as is the accept loops' rule too (base::peer_address::counted_as).
    // 300 addresses of one network: after five wrong passwords in all, each further one waits.
    testing_support::ManualClock clock;
    LoginThrottle throttle(clock.function(), kNoCeiling);
    int let_in = 0;
    for (int i = 1; i <= 300; ++i) let_in += wrong_try(throttle, fmt::format("2001:db8:0:1::{:x}", i)) == 0s;
    EXPECT_EQ(let_in, 5);
    EXPECT_EQ(wrong_try(throttle, "2001:db8:0:2::1"), 0s) << "the next network is another address";
}

// Many machines guessing side by side: over all of them together only the
// ceiling of wrong passwords a minute is looked at; callers on this machine
// are not held by it.
TEST(hostile_login_throttle, AllAddressesTogetherMeetACeilingOfWrongPasswordsAMinute) {
    testing_support::ManualClock clock;
    LoginThrottle throttle(clock.function());
    int let_in = 0;
    for (int i = 0; i < 300; ++i) let_in += wrong_try(throttle, fmt::format("198.18.{}.{}", i / 200, i % 200 + 1)) == 0s;
    EXPECT_EQ(let_in, static_cast<int>(LoginThrottle::default_wrong_per_minute));
    EXPECT_EQ(throttle.admit("198.18.9.9"), 60s) << "a fresh address waits for the minute to pass";
    // This machine as every server sees it (base::peer_address::is_this_machine), and no more.
    for (const char* here : {"127.0.0.1", "127.0.0.2", "::1", "::ffff:127.0.0.2"}) {
        EXPECT_EQ(throttle.admit(here), 0s) << here;
        throttle.succeeded(here);
    }
    EXPECT_EQ(throttle.admit("::ffff:10.0.0.1"), 60s);

    clock.advance(60s);
    let_in = 0;
    for (int i = 0; i < 100; ++i) let_in += throttle.admit(fmt::format("198.19.0.{}", i + 1)) == 0s;
    EXPECT_EQ(let_in, static_cast<int>(LoginThrottle::default_wrong_per_minute))
        << "tries not yet known count against the ceiling";
    for (int i = 0; i < let_in; ++i) throttle.succeeded(fmt::format("198.19.0.{}", i + 1));
    EXPECT_EQ(throttle.admit("198.19.1.1"), 0s) << "right ones do not count";
}

}  // namespace
