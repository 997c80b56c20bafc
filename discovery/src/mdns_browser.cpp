#include "discovery/src/mdns_browser.hpp"

#include <map>
#include <mutex>

#include "discovery/src/mdns_socket.hpp"
#include "discovery/src/service_browser.hpp"

namespace discovery {

struct MdnsBrowser::Agent : MdnsAgent {
    std::mutex mutex;  // the browser and the streams: browse() runs on the caller's thread
    ServiceBrowser browser;
    std::map<std::string, std::shared_ptr<EventStream>> streams;  // by the browsed type's text
    std::unique_ptr<MdnsSocket> socket;

    AgentStep on_message(const dns::Message& message, const Sender& from,
                         std::chrono::steady_clock::time_point now) override {
        std::lock_guard lock(mutex);
        // Answers come from port 5353; anything else is no multicast DNS response.
        if (from.port == mdns_port) deliver(browser.receive(message, now, from.address));
        return step(now);
    }

    AgentStep on_tick(std::chrono::steady_clock::time_point now) override {
        std::lock_guard lock(mutex);
        return step(now);
    }

    AgentStep step(std::chrono::steady_clock::time_point now) {
        auto due = browser.tick(now);
        deliver(due.events);
        AgentStep s{{}, due.next};
        if (due.query) s.send.push_back(Outgoing{std::move(*due.query), std::nullopt});
        return s;
    }

    void deliver(const std::vector<MdnsEvent>& events) {
        for (const auto& e : events) {
            const auto& type =
                std::visit([](const auto& x) -> const std::string& { return x.service_type; }, e);
            if (const auto it = streams.find(type); it != streams.end()) it->second->push(e);
        }
    }
};

MdnsBrowser::MdnsBrowser() : agent_(std::make_unique<Agent>()) {}

base::Result<std::unique_ptr<MdnsBrowser>, std::string> MdnsBrowser::create() {
    std::unique_ptr<MdnsBrowser> b(new MdnsBrowser());
    auto socket = MdnsSocket::open(*b->agent_);
    if (!socket) return base::fail(std::move(socket).error());
    b->agent_->socket = std::move(*socket);
    return b;
}

MdnsBrowser::~MdnsBrowser() {
    if (agent_->socket) agent_->socket->close();
    std::lock_guard lock(agent_->mutex);
    for (auto& [type, stream] : agent_->streams) stream->close();
}

base::Result<std::shared_ptr<EventStream>, std::string> MdnsBrowser::browse(std::string_view service_type) {
    std::shared_ptr<EventStream> stream;
    {
        std::lock_guard lock(agent_->mutex);
        auto type = agent_->browser.add_type(service_type, std::chrono::steady_clock::now());
        if (!type) return base::fail(type.error().message);
        auto& slot = agent_->streams[*type];
        if (!slot) slot = std::make_shared<EventStream>();
        stream = slot;
    }
    agent_->socket->wake();
    return stream;
}

}  // namespace discovery
