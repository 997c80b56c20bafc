#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/src/result.hpp"
#include "discovery/src/dns_message.hpp"
#include "discovery/src/ipv4.hpp"

namespace discovery {

// The port of multicast DNS; a query from another port is a legacy one.
inline constexpr std::uint16_t mdns_port = 5353;

struct Sender {
    Ipv4 address;
    std::uint16_t port = 0;
};

struct Outgoing {
    dns::Message message;
    std::optional<Sender> unicast_to;  // by multicast when unset
};

struct AgentStep {
    std::vector<Outgoing> send;
    std::chrono::steady_clock::time_point next;  // when to call on_tick at the latest
};

// The protocol side of one mDNS socket (a responder or a browser). It is called
// on the socket's thread only.
class MdnsAgent {
  public:
    virtual ~MdnsAgent() = default;
    virtual AgentStep on_message(const dns::Message& message, const Sender& from,
                                 std::chrono::steady_clock::time_point now) = 0;
    virtual AgentStep on_tick(std::chrono::steady_clock::time_point now) = 0;
};

// A UDP socket on port 5353, shared with every other mDNS socket of the
// machine, joined to 224.0.0.251 on each multicast interface, with a thread of
// its own that feeds the agent what arrives and sends what the agent asks for.
class MdnsSocket {
  public:
    // The error is the system's text.
    static base::Result<std::unique_ptr<MdnsSocket>, std::string> open(MdnsAgent& agent);
    ~MdnsSocket();
    MdnsSocket(const MdnsSocket&) = delete;
    MdnsSocket& operator=(const MdnsSocket&) = delete;

    // Asks for an on_tick soon; from any thread.
    void wake();
    // Sends `last` by multicast, then stops and joins the thread. The agent is
    // not called any more afterwards.
    void close(const std::vector<dns::Message>& last = {});

  private:
    struct Impl;
    explicit MdnsSocket(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace discovery
