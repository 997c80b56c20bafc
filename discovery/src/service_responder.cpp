#include "discovery/src/service_responder.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/src/quoted.hpp"

namespace discovery {
namespace {

constexpr std::uint32_t legacy_ttl = 10;

// Every service type is listed under this name for tools that browse for types.
const dns::Name& service_types_name() {
    static const dns::Name name{{"_services", "_dns-sd", "_udp", "local"}};
    return name;
}

dns::Message response() {
    dns::Message m;
    m.flags = dns::flag::response | dns::flag::authoritative;
    return m;
}

bool same_record(const dns::Record& a, const dns::Record& b) {
    return a.type == b.type && a.name.same_as(b.name) && a.data == b.data;
}

bool contains(const std::vector<dns::Record>& records, const dns::Record& r) {
    return std::any_of(records.begin(), records.end(),
                       [&](const dns::Record& x) { return same_record(x, r); });
}

// A known answer suppresses ours while it still has at least half our lifetime.
bool is_known(const dns::Message& query, const dns::Record& r) {
    return std::any_of(query.answers.begin(), query.answers.end(),
                       [&](const dns::Record& k) { return same_record(k, r) && k.ttl >= r.ttl / 2; });
}

bool asks(const dns::Question& q, const dns::Name& name, std::uint16_t type) {
    return (q.qclass == dns::class_in || q.qclass == dns::class_any) &&
           (q.type == type || q.type == dns::type::ANY) && q.name.same_as(name);
}

void add_unique(std::vector<dns::Record>& records, const dns::Record& r) {
    if (!contains(records, r)) records.push_back(r);
}

}  // namespace

base::Result<ServiceDescription, std::string> describe_service(std::string_view service_type,
                                                               std::string_view host_name, std::uint16_t port,
                                                               const TxtProperties& txt) {
    ServiceDescription d;
    auto type = dns::Name::parse(service_type);
    if (!type || type->labels.empty()) {
        return base::fail(fmt::format("service type {} is no DNS name: {}", base::quoted(service_type),
                                      type ? "it is empty" : type.error().message));
    }
    d.service_type = std::move(*type);
    // The instance label may hold any bytes, dots included, up to the label limit.
    std::string label = fmt::format("{}-{}", host_name, port);
    d.instance.labels.push_back(label);
    d.instance.labels.insert(d.instance.labels.end(), d.service_type.labels.begin(),
                             d.service_type.labels.end());
    if (label.size() > dns::Name::max_label || d.instance.wire_length() > dns::Name::max_wire_length) {
        return base::fail(fmt::format("instance name {} is too long for DNS", base::quoted(label)));
    }
    auto host = dns::Name::parse(fmt::format("{}.local.", host_name));
    if (!host) {
        return base::fail(
            fmt::format("host name {} is no DNS name: {}", base::quoted(host_name), host.error().message));
    }
    d.host = std::move(*host);
    d.port = port;
    for (const auto& [key, value] : txt) {
        if (key.empty() || key.find('=') != std::string::npos) {
            return base::fail(fmt::format("TXT key {} is empty or holds '='", base::quoted(key)));
        }
        std::string entry = key + '=' + value;
        if (entry.size() > 255) {
            return base::fail(fmt::format("TXT property {} is longer than 255 bytes", base::quoted(key)));
        }
        d.txt.strings.push_back(std::move(entry));
    }
    return d;
}

dns::Record ServiceResponder::ptr() const {
    return dns::Record{service_.service_type, dns::type::PTR, dns::class_in, false, other_ttl,
                       service_.instance};
}

dns::Record ServiceResponder::srv() const {
    return dns::Record{service_.instance, dns::type::SRV,
                       dns::class_in,     true,
                       host_ttl,          dns::Srv{0, 0, service_.port, service_.host}};
}

dns::Record ServiceResponder::txt() const {
    return dns::Record{service_.instance, dns::type::TXT, dns::class_in, true, other_ttl, service_.txt};
}

std::vector<dns::Record> ServiceResponder::host_addresses(const std::vector<Ipv4>& addresses) const {
    std::vector<dns::Record> records(addresses.size(), dns::Record{service_.host, dns::type::A, dns::class_in, true,
                                                                   host_ttl, Ipv4{}});
    for (std::size_t i = 0; i < addresses.size(); ++i) records[i].data = addresses[i];
    return records;
}

std::optional<dns::Message> ServiceResponder::answer(const dns::Message& query, bool legacy,
                                                     const std::vector<Ipv4>& addresses) const {
    if (query.is_response()) return std::nullopt;
    dns::Message reply = response();
    std::vector<dns::Record> extra;
    const auto give = [&](const dns::Record& r) {
        if (!is_known(query, r)) add_unique(reply.answers, r);
    };
    for (const auto& q : query.questions) {
        if (asks(q, service_.service_type, dns::type::PTR)) {
            give(ptr());
            extra.push_back(srv());
            extra.push_back(txt());
            for (const auto& a : host_addresses(addresses)) extra.push_back(a);
        }
        if (asks(q, service_types_name(), dns::type::PTR)) {
            give(dns::Record{service_types_name(), dns::type::PTR, dns::class_in, false, other_ttl,
                             service_.service_type});
        }
        if (asks(q, service_.instance, dns::type::SRV)) {
            give(srv());
            for (const auto& a : host_addresses(addresses)) extra.push_back(a);
        }
        if (asks(q, service_.instance, dns::type::TXT)) give(txt());
        if (asks(q, service_.host, dns::type::A)) {
            for (const auto& a : host_addresses(addresses)) give(a);
        }
    }
    if (reply.answers.empty()) return std::nullopt;
    for (const auto& r : extra) {
        if (!contains(reply.answers, r)) add_unique(reply.additionals, r);
    }
    if (legacy) {
        reply.id = query.id;
        reply.questions = query.questions;
        for (auto* section : {&reply.answers, &reply.additionals}) {
            for (auto& r : *section) {
                r.cache_flush = false;
                r.ttl = std::min(r.ttl, legacy_ttl);
            }
        }
    }
    return reply;
}

dns::Message ServiceResponder::announcement(const std::vector<Ipv4>& addresses) const {
    dns::Message m = response();
    m.answers = {ptr(), srv(), txt()};
    for (const auto& a : host_addresses(addresses)) m.answers.push_back(a);
    return m;
}

dns::Message ServiceResponder::goodbye(const std::vector<Ipv4>& addresses) const {
    dns::Message m = announcement(addresses);
    for (auto& r : m.answers) r.ttl = 0;
    return m;
}

}  // namespace discovery
