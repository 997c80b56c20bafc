#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "src/tcp.hpp"

// Stand-ins for network printers on 127.0.0.1, for the transport and dispatch tests.
namespace testing_support {

// A printer that takes any number of connections, one after another or at
// once, and records when each opened and closed and what it sent.
class RecordingPrinter {
  public:
    RecordingPrinter();
    ~RecordingPrinter();
    RecordingPrinter(const RecordingPrinter&) = delete;
    RecordingPrinter& operator=(const RecordingPrinter&) = delete;

    std::uint16_t port() const;
    std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
    // "open N" and "close N" in the order they happened, N counting from 0.
    std::vector<std::string> events() const;
    // The bytes of each connection, in order of opening.
    std::vector<std::string> received() const;
    // Waits (boundedly) until `count` connections have closed.
    bool wait_closed(std::size_t count) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A printer that accepts connections and never reads from them.
class DeafPrinter {
  public:
    DeafPrinter();
    ~DeafPrinter();
    DeafPrinter(const DeafPrinter&) = delete;
    DeafPrinter& operator=(const DeafPrinter&) = delete;

    std::string address() const;
    // Waits (boundedly) until `count` connections were accepted.
    bool wait_accepted(std::size_t count) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A printer whose connection queue is full: a connect to it hangs until the
// connecting side gives up.
class StalledPrinter {
  public:
    StalledPrinter();
    ~StalledPrinter();
    StalledPrinter(const StalledPrinter&) = delete;
    StalledPrinter& operator=(const StalledPrinter&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    int listener_ = -1;
    tovarn::tcp::Socket filler_;  // the one connection the queue holds
    std::uint16_t port_ = 0;
};

// socat listening on a free loopback port and appending what it gets to a file.
class SocatPrinter {
  public:
    explicit SocatPrinter(std::filesystem::path capture);
    ~SocatPrinter();
    SocatPrinter(const SocatPrinter&) = delete;
    SocatPrinter& operator=(const SocatPrinter&) = delete;

    bool running() const { return pid_ > 0; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::uint16_t port() const { return port_; }
    // The capture once it holds `at_least` bytes and has stopped growing (bounded wait).
    std::string captured(std::size_t at_least = 1) const;

  private:
    std::filesystem::path capture_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// A loopback port nothing listens on (bound, then released).
std::uint16_t free_port();

}  // namespace testing_support
