#include "discovery/src/announce.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "base/src/file_io.hpp"
#include "base/src/quoted.hpp"
#include "base/src/utf8.hpp"
#include "discovery/src/mdns_socket.hpp"
#include "discovery/src/network_interfaces.hpp"
#include "discovery/src/service_responder.hpp"

namespace discovery {
namespace {

using namespace std::chrono_literals;

// Unasked announcements go out at these times after the start, as multicast
// DNS asks for at least two a second apart.
constexpr std::chrono::seconds announce_at[] = {0s, 1s, 3s};

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !base::utf8::is_valid(value)) return std::nullopt;
    return std::string(value);
}

class ResponderAgent : public MdnsAgent {
  public:
    explicit ResponderAgent(ServiceResponder responder) : responder_(std::move(responder)) {}

    const ServiceResponder& responder() const { return responder_; }

    AgentStep on_message(const dns::Message& message, const Sender& from,
                         std::chrono::steady_clock::time_point now) override {
        AgentStep step{{}, next_announcement(now)};
        if (message.is_response()) return step;  // most of the traffic: no need to look up our addresses
        const bool legacy = from.port != mdns_port;
        if (auto reply = responder_.answer(message, legacy, own_ipv4_addresses())) {
            step.send.push_back(Outgoing{std::move(*reply), legacy ? std::optional(from) : std::nullopt});
        }
        return step;
    }

    AgentStep on_tick(std::chrono::steady_clock::time_point now) override {
        if (!started_) {
            started_ = true;
            start_ = now;
        }
        AgentStep step{{}, now};
        if (sent_ < std::size(announce_at) && start_ + announce_at[sent_] <= now) {
            step.send.push_back(Outgoing{responder_.announcement(own_ipv4_addresses()), std::nullopt});
            ++sent_;
        }
        step.next = next_announcement(now);
        return step;
    }

  private:
    std::chrono::steady_clock::time_point next_announcement(std::chrono::steady_clock::time_point now) const {
        if (!started_ || sent_ >= std::size(announce_at)) return now + 1h;
        return start_ + announce_at[sent_];
    }

    ServiceResponder responder_;
    bool started_ = false;
    std::chrono::steady_clock::time_point start_;
    std::size_t sent_ = 0;
};

}  // namespace

struct Announcement::Impl {
    explicit Impl(ServiceResponder responder) : agent(std::move(responder)) {}
    ~Impl() {
        if (socket) socket->close({agent.responder().goodbye(own_ipv4_addresses())});
    }

    ResponderAgent agent;
    std::unique_ptr<MdnsSocket> socket;
};

Announcement::Announcement(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Announcement::Announcement(Announcement&&) noexcept = default;
Announcement& Announcement::operator=(Announcement&&) noexcept = default;
Announcement::~Announcement() = default;

base::Result<std::uint16_t, AnnounceError> bind_port(std::string_view bind_address) {
    const auto refuse = [&] {
        return base::fail(AnnounceError{"ingen port i " + base::quoted(bind_address)});
    };
    const std::size_t colon = bind_address.rfind(':');
    if (colon == std::string_view::npos) return refuse();
    std::string_view digits = bind_address.substr(colon + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return refuse();
    std::uint32_t port = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return refuse();
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535) return refuse();
    }
    return static_cast<std::uint16_t>(port);
}

std::string mdns_host_name(const std::filesystem::path& hostname_file) {
    std::optional<std::string> source = environment("COMPUTERNAME");
    if (!source) {
        if (auto content = base::read_text_file(hostname_file)) source = std::move(*content);
    }
    if (!source) source = environment("HOSTNAME");
    // The first source that exists decides, even when it is blank.
    const std::string_view name = source ? base::utf8::trim(*source) : std::string_view{};
    return name.empty() ? "vexo" : std::string(name);
}

base::Result<std::optional<Announcement>, AnnounceError> announce(std::string_view service_type,
                                                                  std::string_view bind_address,
                                                                  const TxtProperties& txt) {
    // The port is read before the loopback test, so "localhost" alone is refused.
    const auto port = bind_port(bind_address);
    if (!port) return base::fail(port.error());
    const std::string_view host = bind_address.substr(0, bind_address.rfind(':'));
    if (host == "[::1]" || host == "127.0.0.1" || host == "localhost") return std::optional<Announcement>();

    auto service = describe_service(service_type, mdns_host_name(), *port, txt);
    if (!service) return base::fail(AnnounceError{fmt::format("mDNS: {}", service.error())});
    auto impl = std::make_unique<Announcement::Impl>(ServiceResponder(std::move(*service)));
    auto socket = MdnsSocket::open(impl->agent);
    if (!socket) return base::fail(AnnounceError{fmt::format("mDNS: {}", socket.error())});
    impl->socket = std::move(*socket);
    return std::optional<Announcement>(Announcement(std::move(impl)));
}

}  // namespace discovery
