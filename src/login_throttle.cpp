#include "src/login_throttle.hpp"

#include <algorithm>
#include <utility>

namespace tovarn::login_throttle {

using std::chrono::seconds;
using std::chrono::steady_clock;

LoginThrottle::LoginThrottle(Clock clock) : clock_(std::move(clock)) {}

seconds LoginThrottle::wait_after(unsigned wrong) {
    if (wrong < free_tries) return seconds{0};
    const unsigned doublings = std::min(wrong - free_tries, 6u);  // 2^6 s is past the longest wait
    return std::min(longest_wait, first_wait * (1u << doublings));
}

LoginThrottle::Tries& LoginThrottle::entry(const std::string& address, steady_clock::time_point now) {
    auto found = tries_.find(address);
    if (found != tries_.end() && found->second.pending == 0 && now - found->second.last >= forget_after) {
        tries_.erase(found);
        found = tries_.end();
    }
    if (found == tries_.end()) {
        make_room(now);
        found = tries_.emplace(address, Tries{0, 0, now, now}).first;
    }
    return found->second;
}

seconds LoginThrottle::admit(std::string_view address) {
    const auto now = clock_();
    const std::lock_guard lock(mutex_);
    Tries& tries = entry(std::string(address), now);
    if (now < tries.next) {
        // Rounded up: a client that waits as told is let in.
        const auto left = std::chrono::ceil<seconds>(tries.next - now);
        return std::max(left, seconds{1});
    }
    if (tries.wrong < free_tries && tries.pending >= max_pending) return seconds{1};
    if (tries.wrong >= free_tries) tries.next = now + wait_after(tries.wrong + 1);  // as if this one were wrong too
    ++tries.pending;
    tries.last = now;
    return seconds{0};
}

void LoginThrottle::succeeded(std::string_view address) {
    const auto now = clock_();
    const std::lock_guard lock(mutex_);
    const auto found = tries_.find(std::string(address));
    if (found == tries_.end()) return;
    Tries& tries = found->second;
    if (tries.pending > 0) --tries.pending;
    if (tries.pending == 0) {
        tries_.erase(found);
        return;
    }
    tries.wrong = 0;
    tries.next = now;
}

void LoginThrottle::failed(std::string_view address) {
    const auto now = clock_();
    const std::lock_guard lock(mutex_);
    Tries& tries = entry(std::string(address), now);
    if (tries.pending > 0) --tries.pending;
    ++tries.wrong;
    tries.last = now;
    tries.next = now + wait_after(tries.wrong);
}

void LoginThrottle::make_room(steady_clock::time_point now) {
    if (tries_.size() < max_addresses) return;
    std::erase_if(tries_, [&](const auto& kept) {
        return kept.second.pending == 0 && now - kept.second.last >= forget_after;
    });
    if (tries_.size() < max_addresses) return;
    const auto oldest = std::min_element(tries_.begin(), tries_.end(), [](const auto& a, const auto& b) {
        return a.second.last < b.second.last;
    });
    tries_.erase(oldest);
}

LoginThrottle& shared() {
    static LoginThrottle throttle;
    return throttle;
}

}  // namespace tovarn::login_throttle
