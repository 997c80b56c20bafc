#pragma once

#include <atomic>
#include <memory>

#include "discovery/src/discovery.hpp"

namespace sandrel::installningar {

// The discovery of the shop's network that the program runs: set once at
// start-up, before the first connection, and only read afterwards.
class NetworkCell {
  public:
    // Keeps the first discovery given; a later one is dropped.
    void set(discovery::Discovery running);
    // The running discovery, or nullptr before start-up set it.
    const discovery::Discovery* get() const { return current_.load(std::memory_order_acquire); }

  private:
    std::unique_ptr<discovery::Discovery> owned_;
    std::atomic<const discovery::Discovery*> current_{nullptr};
};

extern NetworkCell NETWORK;

}  // namespace sandrel::installningar
