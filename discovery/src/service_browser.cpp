#include "discovery/src/service_browser.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace discovery {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds longest_pause = 1h;
constexpr int lookup_attempts = 3;
constexpr auto lookup_pause = 1s;
// After a service leaves, its type is asked for again this soon: a goodbye may
// be forged, and a service whose record ran out may answer from elsewhere now.
constexpr auto ask_again_after = 1s;
// Refresh queries for a service go out at these shares of its record's lifetime.
constexpr int refresh_percent[] = {80, 85, 90, 95};

ServiceBrowser::TimePoint at_share(ServiceBrowser::TimePoint start, std::uint32_t ttl, int percent) {
    return start + std::chrono::milliseconds(std::uint64_t{ttl} * 10 * static_cast<std::uint64_t>(percent));
}

void ask(std::vector<dns::Question>& questions, const dns::Name& name, std::uint16_t type) {
    for (const auto& q : questions) {
        if (q.type == type && q.name.same_as(name)) return;
    }
    questions.push_back(dns::Question{name, type, dns::class_in, false});
}

// The types of the shop's own programs: never crowded out by others.
bool is_own_type(const dns::Name& type) {
    for (const char* own :
         {"_vexo-kassa._tcp.local.", "_vexo-setup._tcp.local.", "_vexo-printer._tcp.local."}) {
        if (type.same_as(dns::Name::parse(own).value())) return true;
    }
    return false;
}

template <typename T>
void add_or_remove(std::vector<T>& list, const T& value, bool remove) {
    const auto it = std::find(list.begin(), list.end(), value);
    if (remove && it != list.end()) list.erase(it);
    if (!remove && it == list.end()) list.push_back(value);
}

}  // namespace

base::Result<std::string, dns::DnsError> ServiceBrowser::add_type(std::string_view service_type,
                                                                  TimePoint now) {
    auto name = dns::Name::parse(service_type);
    if (!name) return base::fail(std::move(name).error());
    if (name->labels.empty()) return base::fail(dns::DnsError{"empty service type"});
    if (const auto known = browsed_type(*name)) return types_[*known].text;
    types_.push_back(Browsed{*name, name->to_text(), is_own_type(*name), now});
    return types_.back().text;
}

std::optional<std::size_t> ServiceBrowser::browsed_type(const dns::Name& name) const {
    for (std::size_t i = 0; i < types_.size(); ++i) {
        if (types_[i].name.same_as(name)) return i;
    }
    return std::nullopt;
}

const ServiceBrowser::Host* ServiceBrowser::host_of(const Instance& instance) const {
    if (!instance.srv) return nullptr;
    const auto it = hosts_.find(instance.srv->target.key());
    return it == hosts_.end() || !it->second.known() ? nullptr : &it->second;
}

ServiceResolved ServiceBrowser::resolved(const Instance& instance) const {
    ServiceResolved r;
    r.service_type = types_[instance.type].text;
    r.full_name = instance.full_name;
    r.port = instance.srv->port;
    r.ipv4 = host_of(instance)->v4;
    if (instance.txt) r.txt = dns::txt_properties(*instance.txt);
    return r;
}

ServiceRemoved ServiceBrowser::removed(const Instance& instance) const {
    return ServiceRemoved{types_[instance.type].text, instance.full_name};
}

bool ServiceBrowser::speaks_for(const Instance& instance, Ipv4 sender) {
    return !instance.answered || instance.sender == sender;
}

void ServiceBrowser::ask_again_soon(std::size_t type, TimePoint now) {
    types_[type].next_query = std::min(types_[type].next_query, now + ask_again_after);
}

bool ServiceBrowser::make_room(std::size_t type, Ipv4 sender, std::vector<MdnsEvent>& events) {
    std::size_t from_sender = 0;
    for (const auto& [key, instance] : instances_) from_sender += instance.sender == sender ? 1 : 0;
    const bool sender_full = from_sender >= max_per_sender;
    if (!sender_full && instances_.size() < max_instances) return true;
    // A full sender makes room among its own instances only, so that it
    // cannot push out anyone else's.
    const bool own = types_[type].own;
    auto victim = instances_.end();
    const auto goes_before = [&](const Instance& a, const Instance& b) {
        const bool a_own = types_[a.type].own;
        const bool b_own = types_[b.type].own;
        if (a_own != b_own) return b_own;
        return at_share(a.received, a.ttl, 100) < at_share(b.received, b.ttl, 100);
    };
    for (auto it = instances_.begin(); it != instances_.end(); ++it) {
        const Instance& candidate = it->second;
        if (sender_full && candidate.sender != sender) continue;
        if (types_[candidate.type].own && !own) continue;
        if (candidate.answered && types_[candidate.type].own == own) continue;
        if (victim == instances_.end() || goes_before(candidate, victim->second)) victim = it;
    }
    if (victim == instances_.end()) return false;
    events.push_back(removed(victim->second));
    instances_.erase(victim);
    return true;
}

std::vector<MdnsEvent> ServiceBrowser::receive(const dns::Message& message, TimePoint now, Ipv4 sender) {
    if (!message.is_response()) return {};
    std::vector<const dns::Record*> records;
    for (const auto* section : {&message.answers, &message.additionals}) {
        for (const auto& r : *section) records.push_back(&r);
    }

    std::vector<MdnsEvent> events;
    std::set<std::string> touched;
    // Pointers first: the other records of a new service may stand before its PTR.
    for (const auto* r : records) {
        const auto* target = std::get_if<dns::Name>(&r->data);
        if (r->type != dns::type::PTR || target == nullptr) continue;
        const auto type = browsed_type(r->name);
        if (!type || target->labels.size() <= r->name.labels.size() || !target->ends_with(r->name)) continue;
        const std::string key = target->key();
        auto it = instances_.find(key);
        if (it != instances_.end() && !speaks_for(it->second, sender)) continue;
        if (r->ttl == 0) {
            if (it != instances_.end()) {
                ask_again_soon(it->second.type, now);
                events.push_back(removed(it->second));
                instances_.erase(it);
                touched.erase(key);
            }
            continue;
        }
        if (it == instances_.end()) {
            const std::size_t before = instances_.size();
            if (!make_room(*type, sender, events)) continue;
            if (instances_.size() < before) {
                // The instance that gave way may have come earlier in this message.
                std::erase_if(touched, [this](const std::string& k) { return !instances_.contains(k); });
            }
            Instance fresh;
            fresh.type = *type;
            fresh.name = *target;
            // The instance part as sent, then the type as we browse it.
            for (std::size_t i = 0; i + r->name.labels.size() < target->labels.size(); ++i) {
                fresh.full_name += target->labels[i] + '.';
            }
            fresh.full_name += types_[*type].text;
            fresh.next_lookup = now;
            fresh.sender = sender;
            it = instances_.emplace(key, std::move(fresh)).first;
        } else {
            it->second.answered = it->second.sender == sender;
        }
        it->second.received = now;
        it->second.ttl = std::min<std::uint32_t>(r->ttl, static_cast<std::uint32_t>(longest_ttl.count()));
        it->second.sender = sender;
        it->second.refreshes_sent = 0;
        touched.insert(key);
    }
    for (const auto* r : records) {
        if (r->type != dns::type::SRV && r->type != dns::type::TXT) continue;
        const auto it = instances_.find(r->name.key());
        if (it == instances_.end() || !speaks_for(it->second, sender)) continue;
        Instance& instance = it->second;
        if (const auto* srv = std::get_if<dns::Srv>(&r->data)) {
            instance.srv = r->ttl == 0 ? std::nullopt : std::optional(*srv);
        } else if (const auto* txt = std::get_if<dns::Txt>(&r->data)) {
            instance.txt = r->ttl == 0 ? std::nullopt : std::optional(*txt);
        }
        touched.insert(it->first);
    }
    std::vector<std::string> touched_hosts;
    read_addresses(records, sender, touched_hosts);
    for (const auto& [key, instance] : instances_) {
        if (instance.srv && std::find(touched_hosts.begin(), touched_hosts.end(),
                                      instance.srv->target.key()) != touched_hosts.end()) {
            touched.insert(key);
        }
    }

    for (const auto& key : touched) {
        Instance& instance = instances_.at(key);
        if (host_of(instance) != nullptr) {
            events.push_back(resolved(instance));
        } else {
            // Something is still missing: ask for it again from now on.
            instance.lookups_sent = 0;
            instance.next_lookup = now;
        }
    }
    return events;
}

void ServiceBrowser::read_addresses(const std::vector<const dns::Record*>& records, Ipv4 sender,
                                    std::vector<std::string>& touched_hosts) {
    // A host named by a service heard twice from its own address takes its
    // addresses from there alone.
    std::set<std::string> wanted;
    std::map<std::string, std::set<Ipv4>> owners;
    for (const auto& [key, instance] : instances_) {
        if (!instance.srv) continue;
        wanted.insert(instance.srv->target.key());
        if (instance.answered) owners[instance.srv->target.key()].insert(instance.sender);
    }
    for (const auto& [host, senders] : owners) {
        if (!senders.contains(sender)) wanted.erase(host);
    }
    // A record with the cache-flush bit replaces what we held of its name and
    // type, once per message.
    std::set<std::pair<std::string, std::uint16_t>> flushed;
    for (const auto* r : records) {
        if (r->type != dns::type::A && r->type != dns::type::AAAA) continue;
        const std::string key = r->name.key();
        if (!wanted.contains(key)) continue;
        Host& host = hosts_[key];
        if (r->cache_flush && flushed.insert({key, r->type}).second) {
            if (r->type == dns::type::A) host.v4.clear();
            if (r->type == dns::type::AAAA) host.v6.clear();
        }
        if (const auto* a = std::get_if<Ipv4>(&r->data)) add_or_remove(host.v4, *a, r->ttl == 0);
        if (const auto* a = std::get_if<dns::Ipv6>(&r->data)) add_or_remove(host.v6, *a, r->ttl == 0);
        touched_hosts.push_back(key);
    }
}

void ServiceBrowser::forget_unused_hosts() {
    std::set<std::string> used;
    for (const auto& [key, instance] : instances_) {
        if (instance.srv) used.insert(instance.srv->target.key());
    }
    std::erase_if(hosts_, [&](const auto& entry) { return !used.contains(entry.first); });
}

ServiceBrowser::Step ServiceBrowser::tick(TimePoint now) {
    Step step;
    std::vector<dns::Question> questions;
    TimePoint next = now + longest_pause;
    const auto at_latest = [&](TimePoint t) { next = std::min(next, t); };

    for (auto& type : types_) {
        if (type.next_query <= now) {
            ask(questions, type.name, dns::type::PTR);
            type.next_query = now + type.pause;
            type.pause = std::min(type.pause * 2, longest_pause);
        }
        at_latest(type.next_query);
    }

    for (auto it = instances_.begin(); it != instances_.end();) {
        Instance& instance = it->second;
        const TimePoint expires = at_share(instance.received, instance.ttl, 100);
        if (expires <= now) {
            ask_again_soon(instance.type, now);
            at_latest(types_[instance.type].next_query);
            step.events.push_back(removed(instance));
            it = instances_.erase(it);
            continue;
        }
        at_latest(expires);
        constexpr int refreshes = static_cast<int>(std::size(refresh_percent));
        if (instance.refreshes_sent < refreshes &&
            at_share(instance.received, instance.ttl, refresh_percent[instance.refreshes_sent]) <= now) {
            ask(questions, types_[instance.type].name, dns::type::PTR);
            while (instance.refreshes_sent < refreshes &&
                   at_share(instance.received, instance.ttl, refresh_percent[instance.refreshes_sent]) <=
                       now) {
                ++instance.refreshes_sent;
            }
        }
        if (instance.refreshes_sent < refreshes) {
            at_latest(at_share(instance.received, instance.ttl, refresh_percent[instance.refreshes_sent]));
        }

        const bool missing = !instance.srv || !instance.txt || host_of(instance) == nullptr;
        if (missing && instance.lookups_sent < lookup_attempts) {
            if (instance.next_lookup <= now) {
                if (!instance.srv) ask(questions, instance.name, dns::type::SRV);
                if (!instance.txt) ask(questions, instance.name, dns::type::TXT);
                if (instance.srv && host_of(instance) == nullptr) {
                    ask(questions, instance.srv->target, dns::type::A);
                    ask(questions, instance.srv->target, dns::type::AAAA);
                }
                ++instance.lookups_sent;
                instance.next_lookup = now + lookup_pause;
            }
            if (instance.lookups_sent < lookup_attempts) at_latest(instance.next_lookup);
        }
        ++it;
    }
    forget_unused_hosts();

    if (!questions.empty()) {
        dns::Message query;
        query.questions = std::move(questions);
        step.query = std::move(query);
    }
    step.next = next;
    return step;
}

}  // namespace discovery
