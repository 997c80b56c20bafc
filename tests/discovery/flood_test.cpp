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
            EXPECT_TRUE(resolves(b.receive(announcement("shop", own[i], address), at, address), "shop." + own[i]));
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
            EXPECT_FALSE(removes(events, "shop." + type)) << "round " << round << ": shop." << type << " was pushed out";
        }
    }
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
