#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

// Slows down whoever guesses passwords: after a few wrong tries from one
// address, each further try from it waits, 1 s at first and twice as long
// after every wrong one, 60 s at most. An IPv6 address counts with its whole
// /64 network, which one machine can take addresses from at will. Over all
// addresses together the program looks at no more than a ceiling of wrong
// passwords a minute, so that many machines guessing side by side gain
// nothing; callers on this machine are never held by it. Kept in memory only;
// a right password forgets the address.
namespace tovarn::login_throttle {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

class LoginThrottle {
  public:
    static constexpr unsigned free_tries = 5;
    static constexpr std::chrono::seconds first_wait{1};
    static constexpr std::chrono::seconds longest_wait{60};
    // Addresses kept at most; a quiet one is forgotten first, then the oldest.
    static constexpr std::size_t max_addresses = 4096;
    // An address that has not tried for this long starts afresh.
    static constexpr std::chrono::minutes forget_after{15};
    // Wrong passwords of all addresses together (tries not yet known count
    // as wrong) looked at within any one minute, unless the program sets its own.
    static constexpr std::size_t default_wrong_per_minute = 30;

    explicit LoginThrottle(Clock clock = std::chrono::steady_clock::now,
                           std::size_t wrong_per_minute = default_wrong_per_minute);

    // Tries of one address looked at side by side before any is known to be
    // wrong: more than a browser sends at once (six), few enough that a
    // burst of guesses gains little before the waits begin.
    static constexpr unsigned max_pending = 32;

    // Whether a password from `address` may be looked at now: zero when it
    // may, else how long the address must still wait (whole seconds, at least
    // one). Each try let in must be followed by `succeeded` or `failed`.
    // Once an address waits, one try is let in each time the wait is over,
    // and it counts as wrong until it is known, so that tries sent side by
    // side cannot all slip through one opening.
    std::chrono::seconds admit(std::string_view address);

    // The try let in was right: the address starts afresh.
    void succeeded(std::string_view address);

    // The try let in was wrong: the next one waits from now.
    void failed(std::string_view address);

  private:
    struct Tries {
        unsigned wrong = 0;
        unsigned pending = 0;  // let in, not yet known right or wrong
        std::chrono::steady_clock::time_point last;
        std::chrono::steady_clock::time_point next;  // no try is looked at before this
    };

    Tries& entry(const std::string& address, std::chrono::steady_clock::time_point now);
    // How long the ceiling of wrong passwords holds every address off; zero when it does not.
    std::chrono::seconds ceiling_wait(std::chrono::steady_clock::time_point now);
    // A try from `address` let in is known right or wrong: it no longer counts as pending.
    void settle(Tries& tries, const std::string& address);

    static std::chrono::seconds wait_after(unsigned wrong);
    void make_room(std::chrono::steady_clock::time_point now);

    Clock clock_;
    std::size_t wrong_per_minute_;
    std::mutex mutex_;
    std::unordered_map<std::string, Tries> tries_;  // by base::peer_address::counted_as
    std::deque<std::chrono::steady_clock::time_point> recent_wrong_;  // of the last minute, oldest first
    std::size_t pending_ = 0;  // let in from the network, not yet known right or wrong
};

// The throttle of the process's password checks.
LoginThrottle& shared();

}  // namespace tovarn::login_throttle
