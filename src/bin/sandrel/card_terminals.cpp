#include "src/bin/sandrel/card_terminals.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include <sys/socket.h>
#include <sys/time.h>

#include "base/src/ascii.hpp"
#include "base/src/utf8.hpp"
#include "discovery/src/local_ipv4.hpp"
#include "discovery/src/subnet_scan.hpp"
#include "src/bin/sandrel/network.hpp"
#include "src/card_terminal_sightings.hpp"
#include "src/http_util.hpp"
#include "src/tcp.hpp"

namespace sandrel::installningar {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// A Swedbank Pay terminal serves its API on this port; so does the till's
// own listener for the terminal, which marks its answers.
constexpr std::uint16_t kTerminalPort = 11000;
constexpr auto kConnectTimeout = 400ms;
constexpr auto kReplyTimeout = 800ms;
constexpr std::size_t kReplyBytes = 512;

Json entry(std::string kind, std::string address, std::string url, std::string detail) {
    return Json{{"kind", std::move(kind)}, {"address", std::move(address)}, {"url", std::move(url)},
                {"detail", std::move(detail)}};
}

std::string text_member(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Whether the host answers a plain GET as the till program does, with the
// header X-VEXO: kassa. A host that cannot be reached or says nothing is not.
bool answers_as_till(const std::string& candidate) {
    const auto endpoints = tovarn::tcp::resolve(candidate);
    if (!endpoints || endpoints->empty()) return false;
    const auto connection = tovarn::tcp::connect(endpoints->front(), kConnectTimeout);
    if (!connection) return false;
    const timeval wait{0, static_cast<suseconds_t>(std::chrono::microseconds(kReplyTimeout).count())};
    ::setsockopt(connection->fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const std::string request = "GET / HTTP/1.0\r\nHost: " + candidate + "\r\n\r\n";
    if (!tovarn::http_util::send_all(connection->fd(), request)) return false;
    std::string reply(kReplyBytes, '\0');
    const ssize_t n = ::recv(connection->fd(), reply.data(), reply.size(), 0);
    reply.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::string lower = base::utf8::lossy(reply);
    std::transform(lower.begin(), lower.end(), lower.begin(), base::ascii::to_lower);
    return lower.find("x-vexo: kassa") != std::string::npos;
}

void add_search_results(Json& terminals) {
    for (const auto& host : discovery::scan_local_subnet(kTerminalPort, kConnectTimeout)) {
        const std::string candidate = host.to_string() + ":" + std::to_string(kTerminalPort);
        const bool listed = std::any_of(terminals.begin(), terminals.end(),
                                        [&](const Json& t) {
                                            const auto address = t.find("address");
                                            return address != t.end() && address->is_string() &&
                                                   address->get_ref<const std::string&>() == candidate;
                                        });
        if (listed || answers_as_till(candidate)) continue;
        terminals.push_back(entry("swedbankpay", candidate, "http://" + candidate,
                                  "svarar på port 11000 - troligen en Swedbank Pay-terminal"));
    }
}

}  // namespace

Json card_terminals(const std::filesystem::path& sightings_path, bool search) {
    Json terminals = Json::array();
    if (const auto* network = NETWORK.get()) {
        for (const auto& found : network->snapshot().services) {
            if (found.kind != "worldline") continue;
            terminals.push_back(entry("worldline", found.address + ":" + std::to_string(found.port), found.url,
                                      "annonserar sig i nätet (terminal " + found.name + ")"));
        }
    }
    for (const auto& sighting : tovarn::card_terminal_sightings::load(sightings_path)) {
        std::string kind = text_member(sighting, "kind");
        std::string address = text_member(sighting, "address");
        std::string url = kind == "swedbankpay" ? "http://" + address : std::string();
        terminals.push_back(entry(std::move(kind), std::move(address), std::move(url),
                                  text_member(sighting, "detail") + " (" + text_member(sighting, "seen") + ")"));
    }
    if (search) add_search_results(terminals);
    const auto own = discovery::local_ipv4();
    return Json{{"terminals", std::move(terminals)}, {"own_address", own ? Json(own->to_string()) : Json(nullptr)}};
}

}  // namespace sandrel::installningar
