#pragma once

#include <string>
#include <vector>

#include "base/src/result.hpp"

// Windows print queues, to which jobs are sent raw.
namespace pellico::win_spool {

// The system's print queue names in the system's order.
base::Result<std::vector<std::string>, std::string> list();

}  // namespace pellico::win_spool
