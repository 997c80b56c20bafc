#pragma once

#include <cstdint>

// The process's limit on open descriptors, which every socket, file and
// serial port it holds counts against.
namespace base::open_files {

// Raises the soft limit to the hard one: the soft default of shells and
// service managers (1,024) is far below what a server meeting many clients
// needs. Gives the limit in force afterwards.
std::uint64_t raise_limit();

// The soft limit in force now; 0 when it cannot be read.
std::uint64_t limit();

}  // namespace base::open_files
