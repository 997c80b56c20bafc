#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/src/result.hpp"
#include "pellico/src/async_lock.hpp"
#include "pellico/src/broadcast.hpp"
#include "pellico/src/config.hpp"
#include "pellico/src/serial_port.hpp"
#include "pellico/src/task.hpp"

namespace pellico::serial_bridge {

// One serial port of this service for the life of the process: kept open
// (opened again after failures), every chunk read from it fanned out to all
// subscribers, bytes from any caller written to it, one caller at a time.
// It knows nothing of what the bytes mean.
class SerialHub {
  public:
    // Touches no port yet.
    SerialHub(config::SerialPortConfig port, bool verbose);
    SerialHub(const SerialHub&) = delete;
    SerialHub& operator=(const SerialHub&) = delete;

    const config::SerialPortConfig& port() const { return port_; }

    // Opens the port and puts its write half in the writer slot (in place of
    // any earlier one); the read half is the result. Failure: "open {}: {}".
    asio::awaitable<base::Result<serial_port::Descriptor, std::string>> open_serial();

    // The reader task: never returns. Without a read half it tries to open
    // the port every 500 ms, silently; a read error closes the port and
    // tries once to reopen it after 2 s.
    static asio::awaitable<void> read_serial_loop(std::shared_ptr<SerialHub> hub,
                                                  std::optional<serial_port::Descriptor> reader);

    void broadcast(std::vector<std::uint8_t> chunk);

    // The chunks read from now on. The receiver must not outlive the hub.
    pellico::broadcast::Receiver subscribe();

    // Writes all bytes, after the writers that came earlier; every outcome
    // (written, dropped on a closed port, failed) is told on standard error only.
    asio::awaitable<void> write_to_serial(std::span<const std::uint8_t> bytes);

  private:
    const config::SerialPortConfig port_;
    const bool verbose_;
    pellico::broadcast::Channel chunks_;
    async_lock::AsyncLock writer_lock_;
    std::optional<serial_port::Descriptor> writer_;  // under writer_lock_; empty while the port is closed
};

// A hub on the configuration's port (`serial`, and the verbose switch of
// `options`), its reader task started. Never fails: a port that does not
// open is reported once and tried again and again.
asio::awaitable<std::shared_ptr<SerialHub>> start_serial_hub(config::Config config);

}  // namespace pellico::serial_bridge
