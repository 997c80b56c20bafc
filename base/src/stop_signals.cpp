#include "base/src/stop_signals.hpp"

#include <csignal>

namespace base {

void end_on_stop_signals() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

}  // namespace base
