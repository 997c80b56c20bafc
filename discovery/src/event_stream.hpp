#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "discovery/src/mdns_event.hpp"

namespace discovery {

// The events of one browse, from the mDNS thread to the browse thread that
// applies them. Once closed, the reader gets what is left and then nothing.
class EventStream {
  public:
    void push(MdnsEvent event);
    void close();
    // Waits for the next event; nothing when the stream is closed and empty.
    std::optional<MdnsEvent> next();

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<MdnsEvent> events_;
    bool closed_ = false;
};

}  // namespace discovery
