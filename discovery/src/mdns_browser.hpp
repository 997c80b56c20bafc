#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/src/result.hpp"
#include "discovery/src/event_stream.hpp"

namespace discovery {

// The mDNS instance that browses: one socket and its thread, and one event
// stream per browsed service type.
class MdnsBrowser {
  public:
    // The error is the system's text.
    static base::Result<std::unique_ptr<MdnsBrowser>, std::string> create();
    // Stops the socket, then closes every stream, so that their readers end.
    ~MdnsBrowser();
    MdnsBrowser(const MdnsBrowser&) = delete;
    MdnsBrowser& operator=(const MdnsBrowser&) = delete;

    // Starts browsing a type; its services arrive on the stream.
    base::Result<std::shared_ptr<EventStream>, std::string> browse(std::string_view service_type);

  private:
    struct Agent;
    MdnsBrowser();
    std::unique_ptr<Agent> agent_;
};

}  // namespace discovery
