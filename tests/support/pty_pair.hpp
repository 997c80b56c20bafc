#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/src/unique_fd.hpp"

namespace testing_support {

// A serial line made of two pseudo-terminals joined by socat: the device end
// at `device` (what the code under test opens) and the far end at `far` (the
// test's side of the cable). Stopping socat unplugs the device; starting it
// again plugs it back in under the same names.
class PtyPair {
  public:
    PtyPair(std::filesystem::path device, std::filesystem::path far)
        : device_(std::move(device)), far_(std::move(far)) {}
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    ~PtyPair() { unplug(); }

    const std::filesystem::path& device() const { return device_; }
    const std::filesystem::path& far() const { return far_; }

    // True once both ends exist.
    bool plug() {
        if (pid_ > 0) return true;
        const std::string a = "pty,raw,echo=0,link=" + device_.string();
        const std::string b = "pty,raw,echo=0,link=" + far_.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execlp("socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 400; ++i) {
            if (std::filesystem::exists(device_) && std::filesystem::exists(far_)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Stops socat and waits until it has gone, with its links.
    void unplug() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        std::error_code ec;
        std::filesystem::remove(device_, ec);
        std::filesystem::remove(far_, ec);
    }

  private:
    std::filesystem::path device_;
    std::filesystem::path far_;
    pid_t pid_ = -1;
};

// The far end of a line, opened by the test: what a device would send and see.
class FarEnd {
  public:
    explicit FarEnd(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}

    bool is_open() const { return fd_.get() >= 0; }

    void write(const std::string& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            const auto n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else {
                pollfd p{fd_.get(), POLLOUT, 0};
                if (::poll(&p, 1, 5000) <= 0) return;
            }
        }
    }

    // Reads until `count` bytes came or nothing more came for `quiet`.
    std::string read(std::size_t count, std::chrono::milliseconds quiet = std::chrono::milliseconds(5000)) {
        std::string out;
        char buffer[65536];
        while (out.size() < count) {
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
            const auto n = ::read(fd_.get(), buffer, std::min(sizeof buffer, count - out.size()));
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

  private:
    base::UniqueFd fd_;
};

}  // namespace testing_support
