#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/src/result.hpp"

// Windows print queues, to which jobs are sent raw. This system has no print
// spooler: jobs are composed all the same, and handing them over is refused.
namespace pellico::win_spool {

// The system's print queue names in the system's order.
base::Result<std::vector<std::string>, std::string> list();

// Hands `bytes` to the queue `queue` as one raw job.
base::Result<void, std::string> print_raw(const std::string& queue, std::span<const std::uint8_t> bytes);

}  // namespace pellico::win_spool
