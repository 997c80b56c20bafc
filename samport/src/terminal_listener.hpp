#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/src/result.hpp"
#include "samport/src/terminal_announcement.hpp"

namespace samport {

struct ListenError {
    std::string message;  // "UDP 8000: Address already in use"
};

// The running listener; releasing it stops its thread and closes the socket.
class TerminalListener {
  public:
    TerminalListener(TerminalListener&&) noexcept;
    TerminalListener& operator=(TerminalListener&&) noexcept;
    ~TerminalListener();

  private:
    struct Impl;
    explicit TerminalListener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;

    friend base::Result<TerminalListener, ListenError> listen_for_terminals(
        std::function<void(const Announcement&)> on_terminal);
};

// Listens on UDP 0.0.0.0:8000 for terminal announcements and calls
// `on_terminal` on the listener's thread for each valid one. Datagrams are read
// into 2048 bytes (a longer one is cut); a receive error ends the listening.
base::Result<TerminalListener, ListenError> listen_for_terminals(
    std::function<void(const Announcement&)> on_terminal);

}  // namespace samport
