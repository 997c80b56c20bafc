// Thousands of made-up announcements on the shop's network once filled the
// browser's list of services, first come first served and with the lifetimes
// they claimed, and a printer service started later never appeared.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "discovery/src/service_browser.hpp"
#include "tests/discovery/dns_bytes.hpp"

// Named, as the test files are compiled together.
namespace flood_test {

using namespace discovery;
using namespace discovery::dns;
using namespace std::chrono_literals;
using discovery_test::name;

const auto t0 = ServiceBrowser::TimePoint{} + 1000h;
constexpr std::uint32_t forever = 0xFFFFFFFF;
// More than the browser holds (the probe sent 5,000).
constexpr std::size_t flood_size = ServiceBrowser::max_instances + 100;

const std::vector<std::string> browsed = {"_vexo-kassa._tcp.local.", "_vexo-setup._tcp.local.",
                                          "_vexo-printer._tcp.local.", "_pdl-datastream._tcp.local.",
                                          "_ipp._tcp.local."};

Ipv4 machine(int n) {
    return Ipv4{{198, 18, static_cast<std::uint8_t>(n / 250), static_cast<std::uint8_t>(1 + n % 250)}};
}

// One service's whole announcement, as a responder sends it.
Message announcement(const std::string& instance, const std::string& type, Ipv4 address,
                     std::uint32_t ttl = 4500) {
    const std::string full = instance + "." + type;
    const std::string host = instance + ".local";
    Message m;
    m.flags = flag::response | flag::authoritative;
    m.answers.push_back(Record{name(type), type::PTR, class_in, false, ttl, name(full)});
    m.additionals.push_back(Record{name(full), type::SRV, class_in, true, 120, Srv{0, 0, 8080, name(host)}});
    m.additionals.push_back(Record{name(full), type::TXT, class_in, true, 4500, Txt{{"version=0.1.0"}}});
    m.additionals.push_back(Record{name(host), type::A, class_in, true, 120, address});
    return m;
}

bool resolves(const std::vector<MdnsEvent>& events, const std::string& full_name) {
    return std::any_of(events.begin(), events.end(), [&](const MdnsEvent& e) {
        const auto* r = std::get_if<ServiceResolved>(&e);
        return r != nullptr && r->full_name == full_name;
    });
}

bool removes(const std::vector<MdnsEvent>& events, const std::string& full_name) {
    return std::any_of(events.begin(), events.end(), [&](const MdnsEvent& e) {
        const auto* r = std::get_if<ServiceRemoved>(&e);
        return r != nullptr && r->full_name == full_name;
    });
}

struct Flood {
    const char* what;
    std::string type;  // of every made-up service
    int machines;      // that send them, in turn
};

// More made-up services than the browser holds, claiming to live for ever,
// then the shop's printer service from a machine of its own: it is listed,
// and a second flood as large does not push it out.
TEST(discovery_flood, the_shops_printer_service_is_listed_after_a_flood_and_stays) {
    const Flood floods[] = {
        {"one machine, the printer service's own type", "_vexo-printer._tcp.local.", 1},
        {"one machine, network printers", "_ipp._tcp.local.", 1},
        {"100 machines, network printers", "_ipp._tcp.local.", 100},
        {"100 machines, raw-port printers", "_pdl-datastream._tcp.local.", 100},
    };
    const std::string printer = "kvitto-8080._vexo-printer._tcp.local.";
    const Ipv4 printer_machine{{198, 18, 99, 7}};
    for (const auto& flood : floods) {
        ServiceBrowser b;
        for (const auto& type : browsed) ASSERT_TRUE(b.add_type(type, t0).ok());
        int sent = 0;
        const auto send_flood = [&](auto now) {
            std::vector<MdnsEvent> events;
            for (std::size_t i = 0; i < flood_size; ++i, ++sent) {
                const auto more = b.receive(announcement("fake" + std::to_string(sent), flood.type,
                                                         machine(sent % flood.machines), forever),
                                            now, machine(sent % flood.machines));
                events.insert(events.end(), more.begin(), more.end());
            }
            return events;
        };
        send_flood(t0);
        EXPECT_TRUE(
            resolves(b.receive(announcement("kvitto-8080", "_vexo-printer._tcp.local.", printer_machine),
                               t0 + 1s, printer_machine),
                     printer))
            << flood.what << ": the printer service was not listed";
        EXPECT_FALSE(removes(send_flood(t0 + 2s), printer))
            << flood.what << ": the printer service was pushed out";
    }
}

// Forged announcements of the shop's own three types, 5,000 from 130
// machines and repeated every 15 s, once took the places of the real till,
// setup program and printer service: a program already seen answering from
// its own address keeps its place ahead of newcomers of its type. (More than
// the browser holds is enough here: the rest would only be refused.)
TEST(discovery_flood, the_shops_programs_seen_answering_stay_through_a_flood_of_their_own_types) {
    const std::vector<std::string> own = {"_vexo-kassa._tcp.local.", "_vexo-setup._tcp.local.",
                                          "_vexo-printer._tcp.local."};
    ServiceBrowser b;
    for (const auto& type : browsed) ASSERT_TRUE(b.add_type(type, t0).ok());
    // Each announces itself and answers the browser's query a second later.
    for (const auto at : {t0, t0 + 1s}) {
        for (std::size_t i = 0; i < own.size(); ++i) {
            const Ipv4 address{{198, 18, 99, static_cast<std::uint8_t>(i + 1)}};
            EXPECT_TRUE(
                resolves(b.receive(announcement("shop", own[i], address), at, address), "shop." + own[i]));
        }
    }
    constexpr int senders = 130;
    constexpr int forged = static_cast<int>(flood_size);
    for (int round = 0; round < 2; ++round) {
        const auto at = t0 + 2s + round * 15s;
        std::vector<MdnsEvent> events;
        for (int n = 0; n < forged; ++n) {
            const auto more = b.receive(
                announcement("fake" + std::to_string(n), own[n % own.size()], machine(n % senders), forever),
                at, machine(n % senders));
            events.insert(events.end(), more.begin(), more.end());
        }
        const auto expired = b.tick(at + 1s).events;
        events.insert(events.end(), expired.begin(), expired.end());
        for (const auto& type : own) {
            EXPECT_FALSE(removes(events, "shop." + type))
                << "round " << round << ": shop." << type << " was pushed out";
        }
    }
}

bool resolves_elsewhere(const std::vector<MdnsEvent>& events, const std::string& full_name, Ipv4 address) {
    return std::any_of(events.begin(), events.end(), [&](const MdnsEvent& e) {
        const auto* r = std::get_if<ServiceResolved>(&e);
        return r != nullptr && r->full_name == full_name && r->ipv4 != std::vector<Ipv4>{address};
    });
}

bool asks_for(const ServiceBrowser::Step& step, const std::string& type) {
    return step.query && std::any_of(step.query->questions.begin(), step.query->questions.end(),
                                     [&](const Question& q) { return q.name.same_as(name(type)); });
}

const std::string printer_type = "_vexo-printer._tcp.local.";
const std::string printer_service = "kvitto-8080." + printer_type;
const Ipv4 printer_address{{198, 18, 5, 3}};
const Ipv4 forger{{198, 18, 5, 200}};

Message response(std::vector<Record> answers) {
    Message m;
    m.flags = flag::response | flag::authoritative;
    m.answers = std::move(answers);
    return m;
}

const Message printer_goodbye =
    response({Record{name(printer_type), type::PTR, class_in, false, 0, name(printer_service)}});

// Whether the printer service, announced from its own address at `now`, is resolved.
bool printer_announced(ServiceBrowser& b, ServiceBrowser::TimePoint now) {
    return resolves(
        b.receive(announcement("kvitto-8080", printer_type, printer_address), now, printer_address),
        printer_service);
}

ServiceBrowser browsing_all() {
    ServiceBrowser b;
    for (const auto& type : browsed) EXPECT_TRUE(b.add_type(type, t0).ok());
    return b;
}

// The printer service announced and heard again from its own address.
ServiceBrowser printer_heard_twice() {
    auto b = browsing_all();
    for (const auto at : {t0, t0 + 1s}) EXPECT_TRUE(printer_announced(b, at));
    return b;
}

// Two forged packets from another machine once removed the setup program for
// minutes, and sent the printer service to the forger's address for as long
// as the forger kept at it.
TEST(discovery_flood, forged_records_from_another_address_move_no_program_heard_twice) {
    const struct {
        const char* what;
        Message forged;
    } forgeries[] = {
        {"its goodbye", printer_goodbye},
        {"its pointer, service and address, at the forger's address",
         announcement("kvitto-8080", printer_type, forger)},
        {"its service on a host of the forger's",
         response({Record{name(printer_type), type::PTR, class_in, false, 4500, name(printer_service)},
                   Record{name(printer_service), type::SRV, class_in, true, 120,
                          Srv{0, 0, 8080, name("evil.local")}},
                   Record{name("evil.local"), type::A, class_in, true, 120, forger}})},
        {"its host's address alone",
         response({Record{name("kvitto-8080.local"), type::A, class_in, true, 120, forger}})},
    };
    for (const auto& forgery : forgeries) {
        auto b = printer_heard_twice();
        auto events = b.receive(forgery.forged, t0 + 2s, forger);
        const auto later = b.tick(t0 + 3s).events;
        events.insert(events.end(), later.begin(), later.end());
        EXPECT_FALSE(removes(events, printer_service)) << forgery.what << ": the printer service was removed";
        EXPECT_FALSE(resolves_elsewhere(events, printer_service, printer_address))
            << forgery.what << ": the printer service was moved";
    }
}

// Ticks at every time the browser asks for, from `from` until before `until`;
// gives what it dropped.
std::vector<MdnsEvent> run(ServiceBrowser& b, ServiceBrowser::TimePoint from,
                           ServiceBrowser::TimePoint until) {
    std::vector<MdnsEvent> events;
    for (auto now = from; now < until;) {
        auto step = b.tick(now);
        events.insert(events.end(), step.events.begin(), step.events.end());
        now = step.next;
    }
    return events;
}

// Only its own address renews it; once it stops answering from there its name
// is free: the type is asked for again at once, and the next claim counts.
TEST(discovery_flood, a_program_that_stops_answering_from_its_address_gives_up_its_name) {
    auto b = printer_heard_twice();
    const auto forged = announcement("kvitto-8080", printer_type, forger);
    EXPECT_FALSE(resolves(b.receive(forged, t0 + 2s, forger), printer_service));
    // Its answer to the browser's refresh query renews it past its first lifetime.
    const auto renewed = t0 + 3600s;
    EXPECT_FALSE(removes(run(b, t0 + 2s, renewed), printer_service));
    EXPECT_TRUE(printer_announced(b, renewed));
    EXPECT_FALSE(removes(run(b, renewed, t0 + 4600s), printer_service));
    EXPECT_FALSE(resolves(b.receive(forged, t0 + 4600s, forger), printer_service));

    const auto expires = renewed + ServiceBrowser::longest_ttl;
    EXPECT_FALSE(removes(run(b, t0 + 4600s, expires), printer_service));
    const auto step = b.tick(expires);
    EXPECT_TRUE(removes(step.events, printer_service));
    EXPECT_LE(step.next, expires + 1s) << "the type is not asked for again soon";
    EXPECT_TRUE(asks_for(b.tick(expires + 1s), printer_type));
    EXPECT_TRUE(
        resolves_elsewhere(b.receive(forged, expires + 1s, forger), printer_service, printer_address));
}

// A goodbye that does remove a service (one heard only once so far) is asked
// after at once: the setup program stayed gone for minutes after a forged one,
// since the browser's own queries had grown an hour apart and a program
// announces itself unasked only when it starts.
TEST(discovery_flood, a_goodbye_has_its_type_asked_for_again_within_a_second) {
    auto b = browsing_all();
    const auto now = t0 + 3h;
    run(b, t0, now);
    ASSERT_TRUE(printer_announced(b, now));
    ASSERT_TRUE(removes(b.receive(printer_goodbye, now + 500ms, forger), printer_service));
    const auto step = b.tick(now + 500ms);
    EXPECT_LE(step.next, now + 1500ms) << "the type is not asked for again soon";
    EXPECT_TRUE(asks_for(b.tick(now + 1500ms), printer_type));
    EXPECT_TRUE(printer_announced(b, now + 1600ms));
}

// A record that claims to live for ever is dropped after 75 minutes unless
// it is announced again.
TEST(discovery_flood, a_claimed_lifetime_is_capped) {
    ServiceBrowser b;
    ASSERT_TRUE(b.add_type("_ipp._tcp.local.", t0).ok());
    const Ipv4 address{{198, 18, 5, 3}};
    ASSERT_TRUE(resolves(b.receive(announcement("Laser", "_ipp._tcp.local.", address, forever), t0, address),
                         "Laser._ipp._tcp.local."));
    EXPECT_FALSE(removes(b.tick(t0 + ServiceBrowser::longest_ttl - 1s).events, "Laser._ipp._tcp.local."));
    EXPECT_TRUE(removes(b.tick(t0 + ServiceBrowser::longest_ttl).events, "Laser._ipp._tcp.local."));
}

}  // namespace flood_test
