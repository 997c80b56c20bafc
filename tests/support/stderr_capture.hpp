#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace testing_support {

// Everything written to standard error (by any thread) while it lives, read
// back as it comes.
class StderrCapture {
  public:
    StderrCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = ::dup(2);
        ::dup2(::fileno(file_), 2);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    ~StderrCapture() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        std::fclose(file_);
    }

    std::string text() const {
        std::string out;
        char buffer[4096];
        for (off_t at = 0;;) {
            const auto n = ::pread(::fileno(file_), buffer, sizeof buffer, at);
            if (n <= 0) return out;
            out.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        const auto all = text();
        for (std::size_t at = 0; at < all.size();) {
            const auto end = all.find('\n', at);
            out.push_back(all.substr(at, end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return out;
    }

    // How many lines equal `line`, or begin with it when `prefix`.
    std::size_t count(const std::string& line, bool prefix = false) const {
        std::size_t n = 0;
        for (const auto& l : lines()) n += prefix ? l.rfind(line, 0) == 0 : l == line;
        return n;
    }

    // Waits (boundedly) until `condition` holds; false when it never did.
    static bool eventually(const std::function<bool()>& condition,
                           std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return condition();
    }

  private:
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

}  // namespace testing_support
