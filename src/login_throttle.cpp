#include "src/login_throttle.hpp"

#include <algorithm>
#include <utility>

#include "base/src/peer_address.hpp"

namespace tovarn::login_throttle {

namespace peer_address = base::peer_address;
using std::chrono::seconds;
using std::chrono::steady_clock;

namespace {

constexpr std::chrono::minutes kCeilingWindow{1};

// A part of a second left is told as a whole one: a client that waits as told is let in.
seconds whole_seconds(steady_clock::duration left) {
    return std::max(std::chrono::ceil<seconds>(left), seconds{1});
}

}  // namespace

LoginThrottle::LoginThrottle(Clock clock, std::size_t wrong_per_minute)
    : clock_(std::move(clock)), wrong_per_minute_(wrong_per_minute) {}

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

seconds LoginThrottle::ceiling_wait(steady_clock::time_point now) {
    while (!recent_wrong_.empty() && now - recent_wrong_.front() >= kCeilingWindow) recent_wrong_.pop_front();
    if (recent_wrong_.size() + pending_ < wrong_per_minute_) return seconds{0};
    // Full with tries still pending only: one of them is known within a second or so.
    if (recent_wrong_.empty()) return seconds{1};
    return whole_seconds(recent_wrong_.front() + kCeilingWindow - now);
}

void LoginThrottle::settle(Tries& tries, const std::string& address) {
    if (tries.pending == 0) return;
    --tries.pending;
    if (!peer_address::is_this_machine(address) && pending_ > 0) --pending_;
}

seconds LoginThrottle::admit(std::string_view address) {
    const auto now = clock_();
    const std::string counted = peer_address::counted_as(address);
    const bool from_network = !peer_address::is_this_machine(counted);
    const std::lock_guard lock(mutex_);
    Tries& tries = entry(counted, now);
    if (now < tries.next) return whole_seconds(tries.next - now);
    if (tries.wrong < free_tries && tries.pending >= max_pending) return seconds{1};
    if (from_network) {
        if (const auto wait = ceiling_wait(now); wait > seconds{0}) return wait;
        ++pending_;
    }
    if (tries.wrong >= free_tries) tries.next = now + wait_after(tries.wrong + 1);  // as if this one were wrong too
    ++tries.pending;
    tries.last = now;
    return seconds{0};
}

void LoginThrottle::succeeded(std::string_view address) {
    const auto now = clock_();
    const std::string counted = peer_address::counted_as(address);
    const std::lock_guard lock(mutex_);
    const auto found = tries_.find(counted);
    if (found == tries_.end()) return;
    Tries& tries = found->second;
    settle(tries, counted);
    if (tries.pending == 0) {
        tries_.erase(found);
        return;
    }
    tries.wrong = 0;
    tries.next = now;
}

void LoginThrottle::failed(std::string_view address) {
    const auto now = clock_();
    const std::string counted = peer_address::counted_as(address);
    const std::lock_guard lock(mutex_);
    Tries& tries = entry(counted, now);
    settle(tries, counted);
    ++tries.wrong;
    tries.last = now;
    tries.next = now + wait_after(tries.wrong);
    if (!peer_address::is_this_machine(counted)) {
        recent_wrong_.push_back(now);
        if (recent_wrong_.size() > wrong_per_minute_) recent_wrong_.pop_front();
    }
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
    // Its tries still pending will find no entry to settle.
    if (!peer_address::is_this_machine(oldest->first)) {
        pending_ -= std::min<std::size_t>(pending_, oldest->second.pending);
    }
    tries_.erase(oldest);
}

LoginThrottle& shared() {
    static LoginThrottle throttle;
    return throttle;
}

}  // namespace tovarn::login_throttle
