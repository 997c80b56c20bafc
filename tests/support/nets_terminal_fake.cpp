#include "tests/support/nets_terminal_fake.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include "src/tcp.hpp"

namespace testing_support {

using Clock = std::chrono::steady_clock;

struct NetsTerminalFake::Impl {
    std::string address;
    std::vector<Step> script;
    std::chrono::milliseconds expect_limit;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool done = false;
    bool till_closed = false;
    std::vector<std::string> failures;
    std::vector<std::string> frames;
    std::string pending;  // bytes read but not yet a whole frame

    std::atomic<bool> stopping{false};
    tovarn::tcp::Socket socket;
    std::thread thread;

    void fail(std::string why) {
        std::lock_guard lock(mutex);
        failures.push_back(std::move(why));
    }

    bool connect() {
        auto endpoints = tovarn::tcp::resolve(address);
        if (!endpoints || endpoints->empty()) {
            fail(fmt::format("cannot resolve {}", address));
            return false;
        }
        const auto deadline = Clock::now() + expect_limit;
        for (;;) {
            auto connected = tovarn::tcp::connect(endpoints->front(), std::chrono::seconds(2));
            if (connected) {
                std::lock_guard lock(mutex);
                socket = std::move(connected).value();
                till_closed = false;
                pending.clear();
                return true;
            }
            if (Clock::now() > deadline || stopping) {
                fail(fmt::format("could not connect to the till at {}: {}", address, connected.error()));
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    bool send_bytes(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fail(fmt::format("sending to the till failed: {}", std::strerror(errno)));
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Takes whole frames out of what was read into `frames`.
    void collect_frames() {
        for (;;) {
            if (pending.size() < 2) return;
            const std::size_t size = static_cast<std::size_t>(static_cast<unsigned char>(pending[0])) << 8 |
                                     static_cast<unsigned char>(pending[1]);
            if (pending.size() < 2 + size) return;
            frames.push_back(pending.substr(2, size));
            pending.erase(0, 2 + size);
        }
    }

    // Reads what the till sent until `deadline`; false once the till closed.
    bool read_until(Clock::time_point deadline, std::size_t frames_wanted) {
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (frames.size() >= frames_wanted || till_closed) return !till_closed;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || stopping) return true;
            pollfd p{socket.fd(), POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 50)));
            if (ready <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            std::lock_guard lock(mutex);
            if (n <= 0) {
                till_closed = true;
            } else {
                pending.append(buffer, static_cast<std::size_t>(n));
                collect_frames();
            }
            changed.notify_all();
        }
    }

    bool expect(const std::string& message) {
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex);
            index = expected_frames++;
        }
        read_until(Clock::now() + expect_limit, index + 1);
        std::lock_guard lock(mutex);
        if (frames.size() <= index) {
            failures.push_back(fmt::format("waited {} ms for the till to send {}{}", expect_limit.count(),
                                           printable(message), till_closed ? "; the till closed" : ""));
            return false;
        }
        if (frames[index] != message) {
            failures.push_back(
                fmt::format("expected the till to send {}, it sent {}", printable(message), printable(frames[index])));
            return false;
        }
        return true;
    }

    bool run_step(const Step& step) {
        switch (step.kind) {
            case Step::Kind::Send: {
                const std::string length{static_cast<char>(step.bytes.size() >> 8),
                                         static_cast<char>(step.bytes.size() & 0xff)};
                if (step.pause.count() == 0) return send_bytes(length + step.bytes);
                if (!send_bytes(length)) return false;
                std::this_thread::sleep_for(step.pause);
                return send_bytes(step.bytes);
            }
            case Step::Kind::Expect:
                return expect(step.bytes);
            case Step::Kind::Pause: {
                const auto until = Clock::now() + step.pause;
                read_until(until, SIZE_MAX);
                std::this_thread::sleep_until(until);
                return true;
            }
            case Step::Kind::WaitForFile: {
                const auto deadline = Clock::now() + expect_limit;
                while (!std::filesystem::exists(step.bytes)) {
                    if (Clock::now() > deadline || stopping) {
                        fail(fmt::format("waited {} ms for the file {}", expect_limit.count(), step.bytes));
                        return false;
                    }
                    const auto tick = Clock::now() + std::chrono::milliseconds(50);
                    read_until(tick, SIZE_MAX);
                    std::this_thread::sleep_until(tick);
                }
                return true;
            }
            case Step::Kind::Close: {
                std::lock_guard lock(mutex);
                socket = {};
                return true;
            }
            case Step::Kind::Reconnect: {
                {
                    std::lock_guard lock(mutex);
                    socket = {};
                    // Frames of the earlier connection are no longer expected.
                    expected_frames = frames.size();
                }
                return connect();
            }
        }
        return false;
    }

    void run() {
        if (connect()) {
            for (const auto& step : script) {
                if (stopping || !run_step(step)) break;
            }
        }
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        changed.notify_all();
        while (!stopping && socket && !closed_now()) read_until(Clock::now() + std::chrono::milliseconds(50), SIZE_MAX);
    }

    bool closed_now() const {
        std::lock_guard lock(mutex);
        return till_closed;
    }

    std::size_t expected_frames = 0;  // under mutex
};

NetsTerminalFake::NetsTerminalFake(std::string address, std::vector<Step> script,
                                   std::chrono::milliseconds expect_limit)
    : impl_(std::make_unique<Impl>()) {
    impl_->address = std::move(address);
    impl_->script = std::move(script);
    impl_->expect_limit = expect_limit;
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

NetsTerminalFake::~NetsTerminalFake() {
    impl_->stopping = true;
    impl_->thread.join();
}

bool NetsTerminalFake::finished(std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->done; });
}

std::vector<std::string> NetsTerminalFake::failures() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->failures;
}

std::vector<std::string> NetsTerminalFake::frames() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->frames;
}

bool NetsTerminalFake::closed_by_till() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->till_closed;
}

std::string printable(const std::string& bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += byte >= 0x20 && byte < 0x7f && c != '\\' ? std::string(1, c) : fmt::format("\\x{:02x}", byte);
    }
    return out + "\"";
}

}  // namespace testing_support
