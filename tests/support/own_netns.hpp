#pragma once

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "tests/support/command.hpp"

namespace testing_support {

// The address that stands for another machine of the shop's network.
inline constexpr const char* another_machine = "198.18.0.2";

// Puts the calling thread, and every thread and process it starts from then
// on, in a network namespace of its own with loopback up and `addresses`
// ("198.18.0.2/32") on it. A socket bound to such an address comes from
// another machine's address as the servers see it, while nothing leaves this
// machine. On leaving the scope the thread goes back where it came from;
// what it started inside stays there.
class OwnNetns {
  public:
    explicit OwnNetns(const std::vector<std::string>& addresses = {std::string(another_machine) + "/32"}) {
        original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (original_ < 0) {
            failure_ = std::string("no handle on the namespace: ") + std::strerror(errno);
            return;
        }
        if (::unshare(CLONE_NEWNET) != 0) {
            failure_ = std::string("no network namespace of its own (needs root): ") + std::strerror(errno);
            return;
        }
        entered_ = true;
        std::string command = "ip link set lo up";
        for (const auto& address : addresses)
            command += " && ip addr add " + shell_quoted(address) + " dev lo";
        const auto done = run_command(command + " 2>&1", std::chrono::seconds(10));
        if (done.status != 0) failure_ = "loopback not set up: " + done.output;
    }
    ~OwnNetns() {
        if (entered_) (void)::setns(original_, CLONE_NEWNET);
        if (original_ >= 0) ::close(original_);
    }
    OwnNetns(const OwnNetns&) = delete;
    OwnNetns& operator=(const OwnNetns&) = delete;

    // Empty when the namespace is ready; else why the test cannot run.
    const std::string& failure() const { return failure_; }

  private:
    int original_ = -1;
    bool entered_ = false;
    std::string failure_;
};

}  // namespace testing_support
