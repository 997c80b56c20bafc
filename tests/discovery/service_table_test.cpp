#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "discovery/src/discovery.hpp"
#include "discovery/src/service_table.hpp"

namespace {

using namespace discovery;
using namespace std::chrono_literals;

const auto table_t0 = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 55);

// A table whose clock the test moves.
struct Table {
    std::chrono::system_clock::time_point now = table_t0;
    ServiceTable table{[this] { return now; }};

    void apply(const MdnsEvent& e) { handle_mdns_event(table, e); }
    std::vector<Found> list() { return table.sorted(); }
    const Found* find(std::string_view kind) {
        static thread_local std::vector<Found> last;
        last = list();
        for (const auto& f : last) {
            if (f.kind == kind) return &f;
        }
        return nullptr;
    }
};

const Ipv4 addr{{198, 18, 5, 3}};

ServiceResolved service(std::string type, std::string instance, std::uint16_t port, TxtProperties txt = {},
                        std::vector<Ipv4> ipv4 = {addr}) {
    return ServiceResolved{type, instance + "." + type, std::move(ipv4), port, std::move(txt)};
}
ServiceResolved ipp(TxtProperties txt = {{"rp", "ipp/print"}, {"ty", "Laser"}}) {
    return service("_ipp._tcp.local.", "Laser", 631, std::move(txt));
}
ServiceResolved raw(TxtProperties txt = {{"ty", "Laser raw"}, {"q", "1"}}) {
    return service("_pdl-datastream._tcp.local.", "Laser RAW", 9100, std::move(txt));
}
ServiceRemoved gone(const ServiceResolved& s) {
    return ServiceRemoved{s.service_type, s.full_name};
}

samport::Announcement terminal(std::string id, std::string ip = "198.18.5.40", std::uint16_t port = 8080) {
    return samport::Announcement{std::move(id), "ident", std::move(ip), "2.1", port};
}

TEST(discovery_service_table, each_service_type_gives_its_kind_and_url) {
    const struct {
        std::string type;
        std::string kind;
        std::string url;
    } cases[] = {
        {"_vexo-kassa._tcp.local.", "kassa", "http://198.18.5.3:8090"},
        {"_vexo-setup._tcp.local.", "installningar", "http://198.18.5.3:8090"},
        {"_vexo-printer._tcp.local.", "pellico", "http://198.18.5.3:8090"},
        {"_pdl-datastream._tcp.local.", "natverksskrivare", "198.18.5.3:8090"},
        {"_ipp._tcp.local.", "a4-skrivare", "ipp://198.18.5.3:8090/"},
        {"_http._tcp.local.", "okand", "http://198.18.5.3:8090"},
    };
    for (const auto& c : cases) {
        Table t;
        t.apply(service(c.type, "kassa1-8090", 8090, {{"version", "0.1.0"}, {"ws_port", "8091"}}));
        const auto list = t.list();
        ASSERT_EQ(list.size(), 1u) << c.type;
        const Found& f = list[0];
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.name, "kassa1-8090");
        EXPECT_EQ(f.address, "198.18.5.3");
        EXPECT_EQ(f.port, 8090);
        EXPECT_EQ(f.url, c.url);
        EXPECT_EQ(f.details.at("version"), "0.1.0");
        EXPECT_EQ(f.details.at("ws_port"), "8091");
        EXPECT_EQ(f.seen, table_t0);
    }
}

TEST(discovery_service_table, a_plain_entry_is_replaced_and_keeps_the_last_of_a_repeated_key) {
    Table t;
    t.apply(service("_vexo-kassa._tcp.local.", "k", 1, {{"a", "1"}, {"b", "2"}}));
    t.now = table_t0 + 5s;
    t.apply(service("_vexo-kassa._tcp.local.", "k", 2, {{"a", "1"}, {"a", "3"}}));
    const auto list = t.list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].port, 2);
    EXPECT_EQ(list[0].details, (std::map<std::string, std::string>{{"a", "3"}}));
    EXPECT_EQ(list[0].seen, table_t0 + 5s);
    EXPECT_EQ(list[0].sources, std::vector<std::string>{"k._vexo-kassa._tcp.local."});
}

TEST(discovery_service_table, ipp_and_raw_port_services_of_one_printer_end_in_one_a4_entry_in_either_order) {
    Table raw_first, ipp_first;
    raw_first.apply(raw());
    ASSERT_NE(raw_first.find("natverksskrivare"), nullptr);
    raw_first.apply(ipp());
    ipp_first.apply(ipp());
    ipp_first.apply(raw());
    for (Table* t : {&raw_first, &ipp_first}) {
        const auto list = t->list();
        ASSERT_EQ(list.size(), 1u);
        const Found& f = list[0];
        EXPECT_EQ(f.kind, "a4-skrivare");
        EXPECT_EQ(f.url, "ipp://198.18.5.3:631/ipp/print");
        EXPECT_EQ(f.port, 631);
        EXPECT_EQ(f.details.at("raw_url"), "198.18.5.3:9100");
        EXPECT_EQ(f.details.at("ipp_url"), "ipp://198.18.5.3:631/ipp/print");
        EXPECT_EQ(f.sources.size(), 2u);
    }
    // Folded in first, the raw-port service's own TXT properties were dropped;
    // resolved after the IPP service, they are written over its equal keys.
    EXPECT_EQ(raw_first.list()[0].details.at("ty"), "Laser");
    EXPECT_FALSE(raw_first.list()[0].details.contains("q"));
    EXPECT_EQ(ipp_first.list()[0].details.at("ty"), "Laser raw");
    EXPECT_EQ(ipp_first.list()[0].details.at("q"), "1");
    EXPECT_EQ(ipp_first.list()[0].name, "Laser");
}

TEST(discovery_service_table, a_raw_port_printer_with_paper_max_alone_is_an_a4_printer) {
    Table t;
    t.apply(raw({{"PaperMax", "legal-A4"}}));
    const auto list = t.list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].kind, "a4-skrivare");
    EXPECT_EQ(list[0].url, "198.18.5.3:9100");
    EXPECT_EQ(list[0].port, 9100);
    EXPECT_EQ(list[0].details,
              (std::map<std::string, std::string>{{"PaperMax", "legal-A4"}, {"raw_url", "198.18.5.3:9100"}}));
}

TEST(discovery_service_table, an_ipp_service_without_rp_ends_its_url_in_a_slash) {
    Table t;
    t.apply(ipp({{"ty", "Laser"}}));
    EXPECT_EQ(t.list().at(0).details.at("ipp_url"), "ipp://198.18.5.3:631/");
}

TEST(discovery_service_table, an_a4_printer_stays_until_all_its_services_are_gone) {
    Table t;
    t.apply(ipp());
    t.apply(raw());
    t.apply(gone(ipp()));
    ASSERT_EQ(t.list().size(), 1u);
    EXPECT_EQ(t.list()[0].kind, "a4-skrivare");
    t.apply(gone(raw()));
    EXPECT_TRUE(t.list().empty());
}

TEST(discovery_service_table, a_service_with_ipv6_only_is_not_listed) {
    Table t;
    t.apply(service("_vexo-kassa._tcp.local.", "k", 1, {}, {}));
    EXPECT_TRUE(t.list().empty());
}

TEST(discovery_service_table, terminals_survive_removals_and_refresh_in_place) {
    Table t;
    record_terminal(t.table, terminal("123"));
    t.apply(service("_vexo-kassa._tcp.local.", "k", 1));
    t.apply(gone(service("_vexo-kassa._tcp.local.", "k", 1)));
    t.now = table_t0 + 30s;
    record_terminal(t.table, terminal("123", "198.18.5.41", 443));
    const auto list = t.list();
    ASSERT_EQ(list.size(), 1u);
    const Found& f = list[0];
    EXPECT_EQ(f.kind, "worldline");
    EXPECT_EQ(f.name, "123");
    EXPECT_EQ(f.address, "198.18.5.41");
    EXPECT_EQ(f.port, 443);
    EXPECT_EQ(f.url, "https://198.18.5.41:443/api/v2");
    EXPECT_EQ(f.details, (std::map<std::string, std::string>{
                             {"identity", "ident"}, {"protocol_version", "2.1"}, {"terminal_id", "123"}}));
    EXPECT_TRUE(f.sources.empty());
    EXPECT_EQ(f.seen, table_t0 + 30s);
}

TEST(discovery_service_table, terminals_are_capped_and_expire_when_silent) {
    Table t;
    for (std::size_t i = 0; i < ServiceTable::max_terminals + 6; ++i) {
        t.now = table_t0 + std::chrono::seconds(i);
        record_terminal(t.table, terminal("T" + std::to_string(100 + i)));
    }
    auto list = t.list();
    ASSERT_EQ(list.size(), ServiceTable::max_terminals);
    EXPECT_EQ(list.front().name, "T106");  // the six heard first were dropped
    EXPECT_EQ(list.back().name, "T169");

    t.now = table_t0 + 69s + 9min + 59s;
    EXPECT_EQ(t.list().size(), 1u);  // only the last, heard at 69 s
    t.now = table_t0 + 69s + 10min;
    EXPECT_TRUE(t.list().empty());
}

TEST(discovery_service_table, lists_by_kind_then_name_byte_by_byte) {
    Table t;
    record_terminal(t.table, terminal("9"));
    t.apply(service("_vexo-kassa._tcp.local.", "kassa2", 1));
    t.apply(service("_vexo-kassa._tcp.local.", "Kassa3", 1));
    t.apply(service("_vexo-kassa._tcp.local.", "\xc3\x85kassa", 1));
    t.apply(service("_vexo-setup._tcp.local.", "setup", 1));
    t.apply(service("_vexo-printer._tcp.local.", "pellico", 1));
    t.apply(service("_http._tcp.local.", "web", 1));
    t.apply(ipp());
    std::vector<std::pair<std::string, std::string>> order;
    for (const auto& f : t.list()) order.emplace_back(f.kind, f.name);
    EXPECT_EQ(order, (std::vector<std::pair<std::string, std::string>>{{"a4-skrivare", "Laser"},
                                                                       {"installningar", "setup"},
                                                                       {"kassa", "Kassa3"},
                                                                       {"kassa", "kassa2"},
                                                                       {"kassa", "\xc3\x85kassa"},
                                                                       {"okand", "web"},
                                                                       {"pellico", "pellico"},
                                                                       {"worldline", "9"}}));
}

TEST(discovery_service_table, browse_thread_applies_a_stream_until_it_ends) {
    Table t;
    EventStream events;
    events.push(raw());
    events.push(ipp());
    events.push(gone(raw()));
    events.close();
    events.push(service("_vexo-kassa._tcp.local.", "late", 1));  // after the end: dropped
    Discovery::browse_thread(events, t.table);
    const auto list = t.list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].sources, std::vector<std::string>{"Laser._ipp._tcp.local."});
}

std::string golden_path() {
    return std::string(VEXO_SOURCE_DIR) + "/tests/discovery/golden/discovery.json";
}

TEST(discovery_service_table, json_form_matches_the_golden_file) {
    Table t;
    record_terminal(t.table, terminal("123"));
    t.now = table_t0 + 90s;
    t.apply(
        service("_vexo-kassa._tcp.local.", "kassa1-8090", 8090, {{"version", "0.1.0"}, {"ws_port", "8091"}}));
    t.apply(raw());
    t.apply(ipp());
    t.apply(service("_vexo-setup._tcp.local.", "bad\xff", 8092, {{"k\xfe", "v\xc3"}}));
    t.now = table_t0 + 100s;
    Snapshot s{t.list(), {"Worldline: UDP 8000: Address already in use"}};
    const std::string json = s.to_json(table_t0 + 95s).dump(2) + "\n";

    std::ifstream in(golden_path(), std::ios::binary);
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(json, golden.str());
}

TEST(discovery_service_table, seconds_ago_counts_whole_seconds_and_never_below_zero) {
    Found f;
    f.seen = table_t0;
    EXPECT_EQ(f.to_json(table_t0 + 2999ms)["seconds_ago"], 2);
    EXPECT_EQ(f.to_json(table_t0 - 1h)["seconds_ago"], 0);
}

}  // namespace
