#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/result.hpp"
#include "discovery/src/dns_message.hpp"
#include "discovery/src/mdns_event.hpp"

// The browsing side of multicast DNS without a socket: which queries to send
// when, and which services the received answers resolve or remove. The caller
// feeds it messages and the time and sends what it asks for.
namespace discovery {

class ServiceBrowser {
  public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    // A flood of made-up instances must not grow the cache without end, nor
    // keep the shop's own programs out of it: one sender holds at most
    // `max_per_sender` instances, and when room is short the instance that
    // runs out first gives way, any other type's before one of the shop's own
    // (`_vexo-kassa`, `_vexo-setup`, `_vexo-printer`), which never gives way
    // to another type's. An instance already heard twice from the same
    // address (its announcement, then its answer or its next announcement)
    // gives way to no newcomer of its rank (the shop's own types, or the
    // others), so that forged announcements of the shop's own types cannot
    // push out the programs that were there first; and only that address
    // speaks for it (its goodbye, its records, its host's addresses) until its
    // record runs out unrenewed from there. No record lives longer than
    // `longest_ttl`, whatever lifetime it claims.
    static constexpr std::size_t max_instances = 1024;
    static constexpr std::size_t max_per_sender = 64;
    static constexpr std::chrono::seconds longest_ttl{4500};

    struct Step {
        std::optional<dns::Message> query;  // to send by multicast
        std::vector<MdnsEvent> events;
        TimePoint next;  // when to tick again at the latest
    };

    // Starts browsing a type; it is asked for at the next tick. Gives the text
    // that the type's events carry as their `service_type`.
    base::Result<std::string, dns::DnsError> add_type(std::string_view service_type, TimePoint now);
    // The services one received response, sent from `sender`, resolves or
    // removes (instances given way to among them).
    std::vector<MdnsEvent> receive(const dns::Message& message, TimePoint now, Ipv4 sender = {});
    // The query due at `now` (new types, the growing pauses between repeated
    // queries, records near their end, services still missing a record) and the
    // services whose records ran out.
    Step tick(TimePoint now);

  private:
    struct Browsed {
        dns::Name name;
        std::string text;
        bool own = false;  // one of the shop's own programs' types
        TimePoint next_query;
        std::chrono::seconds pause{1};
    };
    struct Instance {
        std::size_t type = 0;
        dns::Name name;
        std::string full_name;
        TimePoint received;  // of the last PTR record
        std::uint32_t ttl = 0;
        Ipv4 sender;            // of the last PTR record
        bool answered = false;  // the last two PTR records came from one sender: only it speaks for it now
        int refreshes_sent = 0;
        std::optional<dns::Srv> srv;
        std::optional<dns::Txt> txt;
        int lookups_sent = 0;
        TimePoint next_lookup;
    };
    struct Host {
        std::vector<Ipv4> v4;
        std::vector<dns::Ipv6> v6;
        bool known() const { return !v4.empty() || !v6.empty(); }
    };

    std::optional<std::size_t> browsed_type(const dns::Name& name) const;
    // Makes room for a new instance of `type` from `sender`, the instance that
    // gives way going into `events`; false when none may.
    bool make_room(std::size_t type, Ipv4 sender, std::vector<MdnsEvent>& events);
    const Host* host_of(const Instance& instance) const;
    ServiceResolved resolved(const Instance& instance) const;
    ServiceRemoved removed(const Instance& instance) const;
    // Whether records about the instance from `sender` are believed.
    static bool speaks_for(const Instance& instance, Ipv4 sender);
    void ask_again_soon(std::size_t type, TimePoint now);
    void read_addresses(const std::vector<const dns::Record*>& records, Ipv4 sender,
                        std::vector<std::string>& touched_hosts);
    void forget_unused_hosts();

    std::vector<Browsed> types_;
    std::map<std::string, Instance> instances_;  // by the key of the full instance name
    std::map<std::string, Host> hosts_;          // by the key of the host name
};

}  // namespace discovery
