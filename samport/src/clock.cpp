#include "samport/src/clock.hpp"

#include <fmt/format.h>

namespace samport {

Clock::Clock() : Clock([] { return std::chrono::system_clock::now(); }) {}

Clock::Clock(WallClock wall) : wall_(std::move(wall)) {}

std::string Clock::next() {
    using namespace std::chrono;
    const std::int64_t wall_ms = std::max<std::int64_t>(
        0, duration_cast<milliseconds>(wall_().time_since_epoch()).count());
    last_ms_ = wall_ms > last_ms_ ? wall_ms : last_ms_ + 1;

    const sys_time<milliseconds> stamp{milliseconds(last_ms_)};
    const sys_days day = floor<days>(stamp);
    const year_month_day date(day);
    const hh_mm_ss time(stamp - day);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count(),
                       time.subseconds().count());
}

}  // namespace samport
