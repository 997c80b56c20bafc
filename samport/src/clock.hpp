#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace samport {

// The time stamps of one client's requests: wall-clock milliseconds, but
// strictly increasing, also when two requests fall into one millisecond or
// the clock is set back, since the terminal refuses a stamp it has seen.
class Clock {
  public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    Clock();  // the system's wall clock
    explicit Clock(WallClock wall);

    // "2026-03-01T09:05:07.042Z" (UTC), later than every stamp before it.
    std::string next();

  private:
    WallClock wall_;
    std::int64_t last_ms_ = 0;
};

}  // namespace samport
