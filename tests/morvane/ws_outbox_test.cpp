#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/src/unique_fd.hpp"
#include "src/bin/morvane/ws_outbox.hpp"

namespace {

using morvane::ws::Outbox;
using morvane::ws::text_frame_head;
using Clock = std::chrono::steady_clock;

TEST(ws_outbox, a_text_frame_head_carries_the_length_in_the_shortest_form) {
    const struct {
        std::size_t payload;
        std::string head;
    } rows[] = {
        {0, std::string("\x81\x00", 2)},
        {125, "\x81\x7d"},
        {126, std::string("\x81\x7e\x00\x7e", 4)},
        {18499, "\x81\x7e\x48\x43"},
        {65535, "\x81\x7e\xff\xff"},
        {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const auto& row : rows) EXPECT_EQ(text_frame_head(row.payload), row.head) << row.payload;
}

// The browser's end of a socket pair and the till's end, whose send buffer
// is small so that a few messages fill it; the test plays the io thread.
class ws_outbox_socket : public ::testing::Test {
  protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        till_ = base::UniqueFd(fds[0]);
        browser_ = base::UniqueFd(fds[1]);
        const int small = 4096;
        ::setsockopt(till_.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }

    // A message as the registry hands it on: its bytes counted first.
    bool send(Outbox& outbox, std::string text) {
        auto shared = std::make_shared<const std::string>(std::move(text));
        *queued_ += shared->size();
        const bool sent = outbox.send_text(shared);
        if (!sent) *queued_ -= shared->size();
        return sent;
    }

    Outbox make_outbox() {
        return Outbox(
            till_.get(), [this] { ++room_asked_; }, queued_);
    }

    base::UniqueFd till_{-1};
    base::UniqueFd browser_{-1};
    std::atomic<int> room_asked_{0};
    std::shared_ptr<std::atomic<std::size_t>> queued_ = std::make_shared<std::atomic<std::size_t>>(0);
};

TEST_F(ws_outbox_socket, what_the_socket_cannot_take_waits_and_arrives_whole_and_in_order) {
    Outbox outbox = make_outbox();
    std::string expected;
    for (int i = 0; i < 12; ++i) {
        const std::string text(50'000, static_cast<char>('a' + i));
        ASSERT_TRUE(send(outbox, text));
        expected += text_frame_head(text.size()) + text;
        if (i == 5) {
            const std::string pong("\x8a\x00", 2);
            ASSERT_TRUE(outbox.send_bytes(pong));
            expected += pong;
        }
    }
    ASSERT_GT(room_asked_.load(), 0) << "the socket never filled";
    EXPECT_GT(outbox.waiting(), 0u);

    // The io thread's part: read as the browser, and drain once there is room.
    std::string received;
    int drained = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (received.size() < expected.size()) {
        ASSERT_LT(Clock::now(), deadline)
            << "waited for " << expected.size() << " bytes, got " << received.size();
        char buffer[65536];
        const ssize_t n = ::recv(browser_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
        pollfd writable{till_.get(), POLLOUT, 0};
        if (room_asked_.load() > drained && ::poll(&writable, 1, 10) == 1) {
            ++drained;
            outbox.drain();
        }
    }
    EXPECT_TRUE(received == expected) << "the bytes differ from the frames in the order sent";
    EXPECT_EQ(outbox.waiting(), 0u);
    EXPECT_EQ(queued_->load(), 0u);
}

TEST_F(ws_outbox_socket, a_failed_socket_gives_up_what_waits_and_takes_no_more) {
    // Once by the io thread's verdict while messages wait, once by a write
    // to a browser that has gone.
    for (const bool browser_gone : {false, true}) {
        SetUp();
        Outbox outbox = make_outbox();
        if (browser_gone) browser_ = base::UniqueFd(-1);
        for (int i = 0; i < 4; ++i) send(outbox, std::string(50'000, 'x'));
        bool told = false;
        outbox.after_written([&] { told = true; });
        if (!browser_gone) {
            EXPECT_FALSE(told) << "nothing was written yet";
            outbox.fail();
        }
        EXPECT_TRUE(told) << "browser gone: " << browser_gone;
        EXPECT_EQ(queued_->load(), 0u) << "browser gone: " << browser_gone;
        EXPECT_EQ(outbox.waiting(), 0u);
        EXPECT_FALSE(send(outbox, "more")) << "browser gone: " << browser_gone;
        EXPECT_FALSE(outbox.send_bytes("more"));
    }
}

}  // namespace
