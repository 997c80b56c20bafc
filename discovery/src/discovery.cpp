#include "discovery/src/discovery.hpp"

#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/src/utf8.hpp"
#include "discovery/src/mdns_browser.hpp"
#include "samport/src/terminal_listener.hpp"

namespace discovery {

struct Discovery::Impl {
    ServiceTable table;
    mutable std::mutex errors_mutex;
    std::vector<std::string> errors;
    std::unique_ptr<MdnsBrowser> browser;
    std::vector<std::thread> browse_threads;
    std::optional<samport::TerminalListener> terminals;

    void record_error(std::string text) {
        std::lock_guard lock(errors_mutex);
        errors.push_back(std::move(text));
    }

    ~Impl() {
        terminals.reset();
        browser.reset();  // ends every event stream, so the browse threads end
        for (auto& t : browse_threads) t.join();
    }
};

const std::vector<std::string>& Discovery::browsed_types() {
    static const std::vector<std::string> types = {"_vexo-kassa._tcp.local.", "_vexo-setup._tcp.local.",
                                                   "_vexo-printer._tcp.local.", "_pdl-datastream._tcp.local.",
                                                   "_ipp._tcp.local."};
    return types;
}

Discovery::Discovery(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Discovery::Discovery(Discovery&&) noexcept = default;
Discovery& Discovery::operator=(Discovery&&) noexcept = default;
Discovery::~Discovery() = default;

Discovery Discovery::start() {
    auto impl = std::make_unique<Impl>();
    ServiceTable& table = impl->table;

    if (auto browser = MdnsBrowser::create(); !browser) {
        impl->record_error(fmt::format("mDNS: {}", browser.error()));
    } else {
        impl->browser = std::move(*browser);
        for (const auto& type : browsed_types()) {
            auto stream = impl->browser->browse(type);
            if (!stream) {
                impl->record_error(fmt::format("mDNS {}: {}", type, stream.error()));
                continue;
            }
            try {
                impl->browse_threads.emplace_back(
                    [events = *stream, &table] { browse_thread(*events, table); });
            } catch (const std::system_error& e) {
                impl->record_error(fmt::format("mDNS {}: {}", type, e.code().message()));
            }
        }
    }

    auto listener = samport::listen_for_terminals(
        [&table](const samport::Announcement& terminal) { record_terminal(table, terminal); });
    if (listener) {
        impl->terminals = std::move(*listener);
    } else {
        impl->record_error(fmt::format("Worldline: {}", listener.error().message));
    }
    return Discovery(std::move(impl));
}

void Discovery::browse_thread(EventStream& events, ServiceTable& table) {
    while (auto event = events.next()) handle_mdns_event(table, *event);
}

Snapshot Discovery::snapshot() const {
    Snapshot s;
    s.services = impl_->table.sorted();
    std::lock_guard lock(impl_->errors_mutex);
    s.errors = impl_->errors;
    return s;
}

nlohmann::ordered_json Discovery::to_json() const {
    return snapshot().to_json(impl_->table.now());
}

nlohmann::ordered_json Snapshot::to_json(std::chrono::system_clock::time_point now) const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& f : services) list.push_back(f.to_json(now));
    nlohmann::ordered_json problems = nlohmann::ordered_json::array();
    for (const auto& e : errors) problems.push_back(base::utf8::lossy(e));
    nlohmann::ordered_json j;
    j["services"] = std::move(list);
    j["errors"] = std::move(problems);
    return j;
}

}  // namespace discovery
