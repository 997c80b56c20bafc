#include <gtest/gtest.h>

#include "discovery/src/service_browser.hpp"
#include "tests/discovery/dns_bytes.hpp"

namespace {

using namespace discovery;
using namespace discovery::dns;
using namespace std::chrono_literals;
using discovery_test::name;

const auto t0 = ServiceBrowser::TimePoint{} + 1000h;

Record ptr(std::string_view type, std::string_view instance, std::uint32_t ttl = 4500) {
    return Record{name(type), type::PTR, class_in, false, ttl, name(instance)};
}
Record srv(std::string_view instance, std::uint16_t port, std::string_view host) {
    return Record{name(instance), type::SRV, class_in, true, 120, Srv{0, 0, port, name(host)}};
}
Record txt(std::string_view instance, std::vector<std::string> strings) {
    return Record{name(instance), type::TXT, class_in, true, 4500, Txt{std::move(strings)}};
}
Record a(std::string_view host, Ipv4 address, bool flush = true, std::uint32_t ttl = 120) {
    return Record{name(host), type::A, class_in, flush, ttl, address};
}
Record aaaa(std::string_view host) {
    return Record{name(host), type::AAAA, class_in,
                  true,       120,        Ipv6{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
}
Message response(std::vector<Record> answers, std::vector<Record> additionals = {}) {
    Message m;
    m.flags = flag::response | flag::authoritative;
    m.answers = std::move(answers);
    m.additionals = std::move(additionals);
    return m;
}

std::vector<std::pair<std::string, std::uint16_t>> questions(const ServiceBrowser::Step& step) {
    std::vector<std::pair<std::string, std::uint16_t>> asked;
    if (step.query) {
        for (const auto& q : step.query->questions) asked.emplace_back(q.name.to_text(), q.type);
    }
    return asked;
}

const Ipv4 printer{{198, 18, 5, 3}};

ServiceBrowser browsing(std::initializer_list<const char*> types) {
    ServiceBrowser b;
    for (const char* t : types) EXPECT_TRUE(b.add_type(t, t0).ok());
    return b;
}

TEST(discovery_service_browser, asks_for_each_type_with_growing_pauses) {
    auto b = browsing({"_ipp._tcp.local.", "_vexo-kassa._tcp.local"});
    auto step = b.tick(t0);
    EXPECT_EQ(questions(step), (std::vector<std::pair<std::string, std::uint16_t>>{
                                   {"_ipp._tcp.local.", type::PTR}, {"_vexo-kassa._tcp.local.", type::PTR}}));
    EXPECT_EQ(step.next, t0 + 1s);
    EXPECT_FALSE(b.tick(t0 + 500ms).query);
    EXPECT_TRUE(b.tick(t0 + 1s).query);
    EXPECT_EQ(b.tick(t0 + 1s).next, t0 + 3s);
    EXPECT_TRUE(b.tick(t0 + 3s).query);
    EXPECT_EQ(b.tick(t0 + 3s).next, t0 + 7s);
    EXPECT_EQ(b.add_type("_IPP._tcp.local", t0).value(), "_ipp._tcp.local.");
    EXPECT_FALSE(b.add_type("_x.._tcp.local", t0).ok());
}

TEST(discovery_service_browser, resolves_a_service_from_one_full_answer) {
    auto b = browsing({"_ipp._tcp.local."});
    const auto events = b.receive(response({ptr("_ipp._tcp.local", "Skrivare._ipp._tcp.local")},
                                           {srv("Skrivare._ipp._tcp.local", 631, "skrivare.local"),
                                            txt("Skrivare._ipp._tcp.local", {"rp=ipp/print", "txtvers=1"}),
                                            a("skrivare.local", printer), aaaa("skrivare.local")}),
                                  t0);
    ASSERT_EQ(events.size(), 1u);
    const auto& r = std::get<ServiceResolved>(events[0]);
    EXPECT_EQ(r.service_type, "_ipp._tcp.local.");
    EXPECT_EQ(r.full_name, "Skrivare._ipp._tcp.local.");
    EXPECT_EQ(r.ipv4, std::vector<Ipv4>{printer});
    EXPECT_EQ(r.port, 631);
    EXPECT_EQ(r.txt, (TxtProperties{{"rp", "ipp/print"}, {"txtvers", "1"}}));
    // Nothing is missing, so nothing more is asked about it.
    EXPECT_EQ(questions(b.tick(t0 + 1ms)),
              (std::vector<std::pair<std::string, std::uint16_t>>{{"_ipp._tcp.local.", type::PTR}}));
}

TEST(discovery_service_browser, asks_for_what_is_missing_until_it_resolves) {
    auto b = browsing({"_ipp._tcp.local."});
    b.tick(t0);
    EXPECT_TRUE(b.receive(response({ptr("_ipp._tcp.local", "P._ipp._tcp.local")}), t0).empty());
    EXPECT_EQ(questions(b.tick(t0)),
              (std::vector<std::pair<std::string, std::uint16_t>>{{"P._ipp._tcp.local.", type::SRV},
                                                                  {"P._ipp._tcp.local.", type::TXT}}));
    EXPECT_TRUE(b.receive(response({srv("P._ipp._tcp.local", 631, "p.local")}), t0).empty());
    EXPECT_EQ(questions(b.tick(t0 + 1s)),
              (std::vector<std::pair<std::string, std::uint16_t>>{{"_ipp._tcp.local.", type::PTR},
                                                                  {"P._ipp._tcp.local.", type::TXT},
                                                                  {"p.local.", type::A},
                                                                  {"p.local.", type::AAAA}}));
    const auto events = b.receive(response({a("P.LOCAL", printer)}), t0 + 1s);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::get<ServiceResolved>(events[0]).txt.empty());
}

TEST(discovery_service_browser, a_host_with_ipv6_only_resolves_without_ipv4) {
    auto b = browsing({"_ipp._tcp.local."});
    const auto events = b.receive(
        response({ptr("_ipp._tcp.local", "P._ipp._tcp.local")},
                 {srv("P._ipp._tcp.local", 631, "p.local"), txt("P._ipp._tcp.local", {}), aaaa("p.local")}),
        t0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::get<ServiceResolved>(events[0]).ipv4.empty());
}

TEST(discovery_service_browser, removes_on_goodbye_and_when_the_record_runs_out) {
    auto b = browsing({"_ipp._tcp.local.", "_pdl-datastream._tcp.local."});
    const auto full = [](std::string_view instance, std::string_view type, std::uint32_t ttl) {
        return response(
            {ptr(type, std::string(instance) + "." + std::string(type), ttl)},
            {srv(std::string(instance) + "." + std::string(type), 1, std::string(instance) + ".local"),
             txt(std::string(instance) + "." + std::string(type), {}),
             a(std::string(instance) + ".local", printer)});
    };
    EXPECT_EQ(b.receive(full("P", "_ipp._tcp.local", 4500), t0).size(), 1u);
    EXPECT_EQ(b.receive(full("R", "_pdl-datastream._tcp.local", 10), t0).size(), 1u);
    b.tick(t0);

    const auto bye = b.receive(response({ptr("_ipp._tcp.local", "P._ipp._tcp.local", 0)}), t0 + 1s);
    ASSERT_EQ(bye.size(), 1u);
    EXPECT_EQ(std::get<ServiceRemoved>(bye[0]).full_name, "P._ipp._tcp.local.");
    EXPECT_EQ(std::get<ServiceRemoved>(bye[0]).service_type, "_ipp._tcp.local.");
    EXPECT_TRUE(b.receive(response({ptr("_ipp._tcp.local", "P._ipp._tcp.local", 0)}), t0 + 1s).empty());

    // At 80 % of its life the record is asked for again; at its end the service goes.
    for (const auto t : {1s, 3s, 7s}) b.tick(t0 + t);  // the browse's own repeats
    EXPECT_EQ(
        questions(b.tick(t0 + 8s)),
        (std::vector<std::pair<std::string, std::uint16_t>>{{"_pdl-datastream._tcp.local.", type::PTR}}));
    EXPECT_FALSE(b.tick(t0 + 8100ms).query);
    EXPECT_TRUE(b.tick(t0 + 9900ms).events.empty());
    const auto gone = b.tick(t0 + 10s).events;
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(std::get<ServiceRemoved>(gone[0]).full_name, "R._pdl-datastream._tcp.local.");
}

TEST(discovery_service_browser, a_cache_flush_replaces_the_addresses_and_others_add_to_them) {
    auto b = browsing({"_ipp._tcp.local."});
    b.receive(response({ptr("_ipp._tcp.local", "P._ipp._tcp.local")},
                       {srv("P._ipp._tcp.local", 631, "p.local"), a("p.local", printer)}),
              t0);
    const Ipv4 other{{198, 18, 5, 4}};
    auto events = b.receive(response({a("p.local", other, false)}), t0);
    EXPECT_EQ(std::get<ServiceResolved>(events.at(0)).ipv4, (std::vector<Ipv4>{printer, other}));
    events = b.receive(response({a("p.local", other, true)}), t0);
    EXPECT_EQ(std::get<ServiceResolved>(events.at(0)).ipv4, (std::vector<Ipv4>{other}));
}

TEST(discovery_service_browser, ignores_queries_other_types_and_strangers) {
    auto b = browsing({"_ipp._tcp.local."});
    Message q = response({ptr("_ipp._tcp.local", "P._ipp._tcp.local")},
                         {srv("P._ipp._tcp.local", 631, "p.local"), a("p.local", printer)});
    q.flags = 0;
    EXPECT_TRUE(b.receive(q, t0).empty());
    EXPECT_TRUE(b.receive(response({ptr("_airplay._tcp.local", "P._airplay._tcp.local")},
                                   {srv("P._airplay._tcp.local", 1, "p.local"), a("p.local", printer)}),
                          t0)
                    .empty());
    // A pointer outside its type, and records of a service never pointed to.
    EXPECT_TRUE(b.receive(response({ptr("_ipp._tcp.local", "elsewhere.local")}), t0).empty());
    EXPECT_TRUE(
        b.receive(response({srv("Q._ipp._tcp.local", 1, "p.local"), a("p.local", printer)}), t0).empty());
}

TEST(discovery_service_browser, keeps_at_most_its_limit_of_services) {
    // The questions of the first tick: two lookups (SRV, TXT) per kept
    // service and the browse itself.
    const auto asked = [](ServiceBrowser& b) {
        const auto step = b.tick(t0);
        return step.query ? step.query->questions.size() : 0;
    };
    const auto flood = [](std::size_t from, std::size_t count) {
        Message m = response({});
        for (std::size_t i = from; i < from + count; ++i) {
            m.answers.push_back(ptr("_ipp._tcp.local", "P" + std::to_string(i) + "._ipp._tcp.local"));
        }
        return m;
    };
    // Many machines, each within its share.
    auto b = browsing({"_ipp._tcp.local."});
    for (std::size_t m = 0; m < ServiceBrowser::max_instances / 8 + 2; ++m) {
        b.receive(flood(8 * m, 8), t0,
                  Ipv4{{10, 0, static_cast<std::uint8_t>(m / 256), static_cast<std::uint8_t>(m)}});
    }
    EXPECT_EQ(asked(b), 2 * ServiceBrowser::max_instances + 1);
    // One machine, its share.
    auto one = browsing({"_ipp._tcp.local."});
    one.receive(flood(0, ServiceBrowser::max_per_sender + 10), t0, printer);
    EXPECT_EQ(asked(one), 2 * ServiceBrowser::max_per_sender + 1);
}

}  // namespace
