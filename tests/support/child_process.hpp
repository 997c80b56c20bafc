#pragma once

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testing_support {

// A program started with pipes on its standard input and output, stopped and
// reaped when the object goes. Every wait on it has a deadline that fails the
// test with the program's command line.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv) {
        for (const auto& a : argv) command_ += (command_.empty() ? "" : " ") + a;
        // Built before the fork: the child of a threaded test may call nothing
        // that allocates, since a lock another thread held at the fork (the
        // allocator's) stays locked in the child for ever.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_child_ = in[1];
        from_child_ = out[0];
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        close_input();
        if (from_child_ >= 0) ::close(from_child_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (!reaped_within(std::chrono::seconds(10))) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Fails the test when the program has not taken all of the bytes within
    // the time given.
    void write(const std::string& bytes, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (std::size_t done = 0; done < bytes.size();) {
            pollfd p{to_child_, POLLOUT, 0};
            if (::poll(&p, 1, remaining_ms(deadline)) <= 0) {
                ADD_FAILURE() << "waited " << limit.count() << " ms for `" << command_ << "` to read its input";
                return;
            }
            const auto n = ::write(to_child_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    void close_input() {
        if (to_child_ >= 0) ::close(to_child_);
        to_child_ = -1;
    }

    // The next line of its output, or nothing at its end or after the time-out.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const int left = remaining_ms(deadline);
            if (left <= 0) return std::nullopt;
            pollfd p{from_child_, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) continue;
            char chunk[4096];
            const auto n = ::read(from_child_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Waits for it to end by itself and gives its exit status. Past the
    // deadline it is killed, the test fails naming it, and the status is -1.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        if (pid_ <= 0) return -1;
        const bool ended = reaped_within(limit);
        if (!ended) {
            ADD_FAILURE() << "waited " << limit.count() << " ms for `" << command_ << "` to end";
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        return ended && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

  private:
    static int remaining_ms(std::chrono::steady_clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }

    bool reaped_within(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (::waitpid(pid_, &status_, WNOHANG) == pid_) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::string command_;  // the command line, for the messages of failed waits
    pid_t pid_ = -1;
    int status_ = 0;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string buffer_;
};

}  // namespace testing_support
