#pragma once

#include <chrono>

#include <sys/socket.h>

namespace base {

// Connects the non-blocking socket `fd` to `to`, waiting at most `limit`
// for the other end: 0 once connected, else the system's error number
// (ETIMEDOUT when the limit passed first).
int connect_within(int fd, const sockaddr* to, socklen_t length, std::chrono::milliseconds limit);

}  // namespace base
