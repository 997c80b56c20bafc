#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/src/result.hpp"
#include "pellico/src/async_lock.hpp"

// A receipt printer on a serial port. Each write opens the port for that
// write alone, for exclusive use, and closes it afterwards.
namespace pellico::serial_printer {

using Bytes = std::vector<std::uint8_t>;

// `feed` line feeds; with `cut`, four more and ESC i.
Bytes feed_and_cut_bytes(std::uint32_t feed, bool cut);

// Opens `port` at `baud` (8N1, no flow control), writes every byte, waits
// until they have left the port, and closes it. Runs on the runtime (the
// wait for the port to drain goes to its blocking pool).
// Failures: "open {port}: {}", "write {port}: {}", "flush {port}: {}".
boost::asio::awaitable<base::Result<void, std::string>> write_to_serial_printer(std::string port,
                                                                                std::uint32_t baud,
                                                                                Bytes bytes);

// The permit to write to `port` (one per device path, for the whole process):
// whoever sends a job or an NV logo to a serial printer holds it meanwhile,
// so their bytes never interleave on the wire.
boost::asio::awaitable<async_lock::AsyncLock::Guard> hold_port(std::string port);

}  // namespace pellico::serial_printer
