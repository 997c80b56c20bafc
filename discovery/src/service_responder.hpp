#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/result.hpp"
#include "discovery/src/dns_message.hpp"
#include "discovery/src/ipv4.hpp"
#include "discovery/src/mdns_event.hpp"

// The records of one announced service and the answers to the queries that ask
// for them: bytes in, bytes out, no socket.
namespace discovery {

struct ServiceDescription {
    dns::Name service_type;  // _vexo-kassa._tcp.local.
    dns::Name instance;      // kassa1-8090._vexo-kassa._tcp.local.
    dns::Name host;          // kassa1.local.
    std::uint16_t port = 0;
    dns::Txt txt;
};

// The service "{host}-{port}" of the type on the host "{host}.local.". The error
// says which name or TXT property cannot be written as DNS.
base::Result<ServiceDescription, std::string> describe_service(std::string_view service_type,
                                                               std::string_view host_name, std::uint16_t port,
                                                               const TxtProperties& txt);

class ServiceResponder {
  public:
    // The time to live of records that name the host (SRV, A) and of the others,
    // as multicast DNS recommends them.
    static constexpr std::uint32_t host_ttl = 120;
    static constexpr std::uint32_t other_ttl = 4500;

    explicit ServiceResponder(ServiceDescription service) : service_(std::move(service)) {}

    const ServiceDescription& service() const { return service_; }

    // The reply to one received message when it asks for any of our records;
    // records the asker already holds (known answers) are left out. A legacy
    // query, sent from a port other than 5353, gets the reply a unicast DNS
    // client expects: its id and questions echoed, short lifetimes.
    std::optional<dns::Message> answer(const dns::Message& query, bool legacy,
                                       const std::vector<Ipv4>& addresses) const;
    // Every record, sent unasked when the service starts.
    dns::Message announcement(const std::vector<Ipv4>& addresses) const;
    // Every record with a lifetime of zero, sent when the service ends.
    dns::Message goodbye(const std::vector<Ipv4>& addresses) const;

  private:
    dns::Record ptr() const;
    dns::Record srv() const;
    dns::Record txt() const;
    std::vector<dns::Record> host_addresses(const std::vector<Ipv4>& addresses) const;

    ServiceDescription service_;
};

}  // namespace discovery
