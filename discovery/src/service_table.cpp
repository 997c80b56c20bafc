#include "discovery/src/service_table.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace discovery {
namespace {

const std::string ipp_type = "_ipp._tcp.local.";
const std::string raw_type = "_pdl-datastream._tcp.local.";
const std::string a4_kind = "a4-skrivare";
const std::string raw_kind = "natverksskrivare";
const std::string worldline_kind = "worldline";

std::string plain_kind(const std::string& service_type) {
    if (service_type == "_vexo-kassa._tcp.local.") return "kassa";
    if (service_type == "_vexo-setup._tcp.local.") return "installningar";
    if (service_type == "_vexo-printer._tcp.local.") return "pellico";
    return "okand";
}

std::string short_name(const ServiceResolved& s) {
    std::string name = s.full_name;
    if (name.ends_with(s.service_type)) name.resize(name.size() - s.service_type.size());
    while (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

struct Printer {
    std::string url;         // the IPP or raw address
    std::string detail_key;  // "ipp_url" or "raw_url"
    bool is_ipp = false;
};

void write_plain(ServiceTable::Entries& entries, const ServiceResolved& s, const std::string& address,
                 std::string kind, std::string url, std::map<std::string, std::string> txt,
                 std::chrono::system_clock::time_point now) {
    entries[s.full_name] = Found{std::move(kind), short_name(s),  address,       s.port,
                                 std::move(url),  std::move(txt), {s.full_name}, now};
}

// An IPP service and the raw-port services of one address end in one entry.
void write_a4(ServiceTable::Entries& entries, const ServiceResolved& s, const std::string& address,
              const Printer& printer, const std::map<std::string, std::string>& txt,
              std::chrono::system_clock::time_point now) {
    std::vector<Found> folded;
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->second.kind == raw_kind && it->second.address == address) {
            folded.push_back(std::move(it->second));
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
    const std::string key = "a4:" + address;
    auto it = entries.find(key);
    if (it == entries.end()) {
        it = entries.emplace(key, Found{a4_kind, short_name(s), address, s.port, printer.url, {}, {}, now})
                 .first;
    }
    Found& a4 = it->second;
    for (auto& raw : folded) {
        a4.details["raw_url"] = raw.url;
        a4.sources.insert(a4.sources.end(), raw.sources.begin(), raw.sources.end());
    }
    a4.details[printer.detail_key] = printer.url;
    for (const auto& [k, v] : txt) a4.details[k] = v;
    if (printer.is_ipp) {
        a4.url = printer.url;
        a4.port = s.port;
    }
    if (std::find(a4.sources.begin(), a4.sources.end(), s.full_name) == a4.sources.end()) {
        a4.sources.push_back(s.full_name);
    }
    a4.seen = now;
}

void resolve(ServiceTable& table, const ServiceResolved& s) {
    if (s.ipv4.empty()) return;  // a service reachable by IPv6 only is not listed
    const std::string address = s.ipv4.front().to_string();
    std::map<std::string, std::string> txt;
    for (const auto& [k, v] : s.txt) txt[k] = v;  // a key given twice keeps its last value
    const auto now = table.now();

    table.with_entries([&](ServiceTable::Entries& entries) {
        // One hold of the lock for the test and the change, so a raw-port
        // service resolved together with the first IPP service of its address
        // cannot stay a separate entry.
        if (s.service_type == ipp_type) {
            const auto rp = txt.find("rp");
            const std::string path = rp == txt.end() ? std::string{} : rp->second;
            write_a4(entries, s, address,
                     Printer{fmt::format("ipp://{}:{}/{}", address, s.port, path), "ipp_url", true}, txt,
                     now);
        } else if (s.service_type == raw_type) {
            const std::string url = fmt::format("{}:{}", address, s.port);
            if (txt.contains("PaperMax") || entries.contains("a4:" + address)) {
                write_a4(entries, s, address, Printer{url, "raw_url", false}, txt, now);
            } else {
                write_plain(entries, s, address, raw_kind, url, std::move(txt), now);
            }
        } else {
            write_plain(entries, s, address, plain_kind(s.service_type),
                        fmt::format("http://{}:{}", address, s.port), std::move(txt), now);
        }
    });
}

void remove(ServiceTable& table, const ServiceRemoved& s) {
    table.with_entries([&](ServiceTable::Entries& entries) {
        for (auto& [key, found] : entries) std::erase(found.sources, s.full_name);
        // Terminals have no sources: they stay until they fall silent.
        std::erase_if(entries, [](const auto& e) {
            return e.second.sources.empty() && e.second.kind != worldline_kind;
        });
    });
}

}  // namespace

std::vector<Found> ServiceTable::sorted() {
    std::vector<Found> copies;
    with_entries([&](const Entries& entries) {
        for (const auto& [key, found] : entries) copies.push_back(found);
    });
    std::stable_sort(copies.begin(), copies.end(), [](const Found& a, const Found& b) {
        return a.kind != b.kind ? a.kind < b.kind : a.name < b.name;
    });
    return copies;
}

void ServiceTable::forget_silent_terminals() {
    const auto now = clock_();
    std::erase_if(entries_, [&](const auto& e) {
        return e.second.kind == worldline_kind && now - e.second.seen >= terminal_lifetime;
    });
}

void handle_mdns_event(ServiceTable& table, const MdnsEvent& event) {
    if (const auto* resolved = std::get_if<ServiceResolved>(&event)) resolve(table, *resolved);
    if (const auto* removed = std::get_if<ServiceRemoved>(&event)) remove(table, *removed);
}

void record_terminal(ServiceTable& table, const samport::Announcement& terminal) {
    const auto now = table.now();
    const std::string key = "worldline:" + terminal.terminal_id;
    table.with_entries([&](ServiceTable::Entries& entries) {
        entries[key] = Found{worldline_kind,
                             terminal.terminal_id,
                             terminal.ip_address,
                             terminal.port,
                             terminal.api_url(),
                             {{"identity", terminal.identity},
                              {"protocol_version", terminal.protocol_version},
                              {"terminal_id", terminal.terminal_id}},
                             {},
                             now};
        std::size_t terminals = 0;
        for (const auto& [k, found] : entries) terminals += found.kind == worldline_kind ? 1 : 0;
        while (terminals > ServiceTable::max_terminals) {
            // The one heard least recently goes (never the one just written).
            auto oldest = entries.end();
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                if (it->second.kind != worldline_kind || it->first == key) continue;
                if (oldest == entries.end() || it->second.seen < oldest->second.seen) oldest = it;
            }
            entries.erase(oldest);
            --terminals;
        }
    });
}

}  // namespace discovery
