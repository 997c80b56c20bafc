#pragma once

#include <string>

#include "pellico/src/task.hpp"

// What the servers of this service do until they are built: hold their
// address, so that a port clash shows up as it will later, and serve nothing.
namespace pellico::idle_server {

// Binds "host:port" and waits until cancelled. Failure: "bind {}: {}".
asio::awaitable<ServiceResult> hold(std::string bind_addr);

// Waits until cancelled.
asio::awaitable<void> idle();

}  // namespace pellico::idle_server
