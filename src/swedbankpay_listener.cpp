#include "src/swedbankpay_listener.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/base64.hpp"
#include "base/src/host_port.hpp"
#include "base/src/peer_address.hpp"
#include "base/src/utf8.hpp"
#include "src/card_terminal_sightings.hpp"
#include "src/http_accept.hpp"
#include "src/http_util.hpp"
#include "src/swedbankpay_messages.hpp"

namespace tovarn::swedbankpay {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kKind = "swedbankpay";
// The port the terminal itself serves on; a connection's source port says nothing.
constexpr std::string_view kTerminalPort = "11000";
constexpr std::string_view kMarker = "HTTP/1.1 200 OK\r\nX-VEXO: kassa\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// A text of the peer's as a log line shows it: cut, so that no request can
// fill the log.
std::string logged(std::string_view text) {
    constexpr std::size_t kLoggedCharacters = 200;
    const std::string_view cut = base::utf8::prefix(text, kLoggedCharacters);
    return cut.size() < text.size() ? std::string(cut) + "…" : std::string(cut);
}

void print_to_stderr(const std::string& line) { fmt::print(stderr, "{}", line); }

// At most one log line a second for each peer; the map forgets peers that
// have been quiet for a second once it grows.
class PeerLogGate {
  public:
    bool allow(const std::string& peer) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        if (last_.size() >= kMaxPeers) {
            std::erase_if(last_, [now](const auto& entry) { return now - entry.second >= kInterval; });
            if (last_.size() >= kMaxPeers) return false;
        }
        const auto [it, added] = last_.try_emplace(peer, now);
        if (added) return true;
        if (now - it->second < kInterval) return false;
        it->second = now;
        return true;
    }

  private:
    static constexpr std::chrono::seconds kInterval{1};
    static constexpr std::size_t kMaxPeers = 1024;
    std::mutex mutex_;
    std::map<std::string, std::chrono::steady_clock::time_point> last_;
};

PeerLogGate& log_gate() {
    static PeerLogGate gate;
    return gate;
}

void show_display_text(const pugi::xml_document& document, const card_payment::DisplayCallback& display) {
    std::string shown;
    for (const pugi::xml_node& output : all_named(document, "OutputText")) {
        const std::string_view text = base::utf8::trim(output.text().get());
        if (text.empty()) continue;
        if (!shown.empty()) shown += ' ';
        shown += text;
    }
    if (!shown.empty()) display(std::move(shown));
}

std::optional<std::string> answer_display(const pugi::xml_document& document, const pugi::xml_node& header,
                                          const card_payment::DisplayCallback& display) {
    show_display_text(document, display);
    for (const pugi::xml_node& output : all_named(document, "DisplayOutput")) {
        if (std::string_view(output.attribute("ResponseRequiredFlag").value()) == "true") {
            return display_response_xml(header);
        }
    }
    return std::nullopt;
}

void log_event(const pugi::xml_document& document, const TerminalLog& log) {
    const pugi::xml_node notification = first_named(document, "EventNotification");
    const pugi::xml_attribute event = notification.attribute("EventToNotify");
    const pugi::xml_node details = first_named(document, "EventDetails");
    log(fmt::format("[Swedbank Pay] händelse {}: {}\n", logged(event ? event.value() : "?"),
                    logged(details.text().get())));
}

// The terminal announces the address the till should send to, which the
// operator then saves in the terminal's admin menu.
void record_announcement(const pugi::xml_document& document, const TerminalLog& log) {
    const std::string encoded = remove_white_space(first_named(document, "Message").text().get());
    std::string decoded;
    if (auto bytes = base::base64::decode(encoded); bytes && base::utf8::is_valid(*bytes)) decoded = std::move(*bytes);
    log(fmt::format("[Swedbank Pay] terminalens adress: {}\n", logged(remove_white_space(decoded))));
    const Json announced = Json::parse(decoded, nullptr, false);
    const Json::json_pointer at_address("/saleTerminalconfiguration/ipEndPoint/ipV4Address");
    const Json::json_pointer at_port("/saleTerminalconfiguration/ipEndPoint/ipPort");
    if (announced.is_discarded() || !announced.contains(at_address) || !announced.contains(at_port)) return;
    const Json& address = announced.at(at_address);
    const Json& port = announced.at(at_port);
    if (!address.is_string() || !port.is_string()) return;
    card_terminal_sightings::record(
        kKind, fmt::format("{}:{}", address.get<std::string>(), port.get<std::string>()),
        "anmälde sig (Spara i terminalens adminmeny)");
}

}  // namespace

std::optional<std::string> answer_terminal(std::string_view body, const card_payment::DisplayCallback& display,
                                           const TerminalLog& log_line) {
    const TerminalLog& log = log_line ? log_line : TerminalLog(print_to_stderr);
    pugi::xml_document document;
    if (const auto parsed = parse_xml(document, body); !parsed) {
        log(fmt::format("[Swedbank Pay] ogiltigt meddelande från terminalen: {}\n", parsed.description()));
        return std::nullopt;
    }
    const pugi::xml_node header = first_named(document, "MessageHeader");
    if (!header) return std::nullopt;
    const std::string_view category = header.attribute("MessageCategory").value();
    if (category == "Display") return answer_display(document, header, display);
    if (category == "Event") {
        log_event(document, log);
    } else if (category == "Transmit") {
        record_announcement(document, log);
    } else {
        log(fmt::format("[Swedbank Pay] obesvarat meddelande från terminalen: {}\n", logged(category)));
    }
    return std::nullopt;
}

std::vector<std::string> terminal_hosts(std::string_view terminal_url) {
    std::string_view rest = terminal_url;
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (rest.starts_with(scheme)) rest.remove_prefix(scheme.size());
    }
    rest = rest.substr(0, rest.find('/'));
    const auto split = base::split_host_port(rest);
    const std::string host(split ? split->host : rest);
    std::vector<std::string> hosts;
    if (host.empty()) return hosts;
    const bool v6 = host.find(':') != std::string::npos;
    if (auto resolved = tcp::resolve(v6 ? "[" + host + "]:0" : host + ":0")) {
        for (const auto& endpoint : *resolved) {
            std::string address = base::peer_address::plain_form(endpoint.host());
            if (std::find(hosts.begin(), hosts.end(), address) == hosts.end()) hosts.push_back(std::move(address));
        }
    }
    return hosts;
}

void handle_terminal_request(const tcp::Socket& connection, const card_payment::DisplayCallback& display,
                             const std::vector<std::string>& terminal, const std::function<void()>& head_read) {
    const int fd = connection.fd();
    const auto peer = tcp::peer(connection);
    const std::string host = peer ? base::peer_address::plain_form(peer->host()) : std::string("okänd");
    if (peer) card_terminal_sightings::record(kKind, fmt::format("{}:{}", host, kTerminalPort), "skickar till kassan");
    const TerminalLog log = [&host](const std::string& line) {
        if (log_gate().allow(host)) print_to_stderr(line);
    };
    // Only the configured terminal puts text on the operator's display.
    const bool from_terminal = peer && base::peer_address::is_among(host, terminal);
    const card_payment::DisplayCallback shown =
        from_terminal ? display : card_payment::DisplayCallback([&log, &host](const std::optional<std::string>&) {
            log(fmt::format("[Swedbank Pay] skärmtext från {} visas inte: det är inte den inställda terminalen\n",
                            host));
        });
    http_util::serve_guarded(fd, kTerminalReadTimeout, [&] {
        http_util::BufferedReader reader(fd, http_util::kReaderBufferBytes, kTerminalReadTimeout);
        const auto head = http_util::read_request_head(fd, reader);
        if (!head) return;
        if (head_read) head_read();
        if (head->method == "GET") {
            (void)http_util::send_all(fd, kMarker);
            return;
        }
        // A body that cannot be read, or is longer than any terminal sends,
        // counts as empty: the terminal still gets its answer.
        auto body = http_util::read_body(reader, head->content_length, kMaxTerminalBodyBytes);
        const std::string text = body ? base::utf8::lossy(*body) : std::string();
        if (const auto answer = answer_terminal(text, shown, log)) {
            (void)http_util::write_response(fd, 200, "application/xml; charset=utf-8", *answer);
        } else {
            (void)http_util::write_response(fd, 204, "text/plain", "");
        }
    });
}

void serve_terminal(const tcp::Socket& listener, card_payment::DisplayCallback display,
                    std::vector<std::string> terminal, std::stop_token stop) {
    // The configured terminal is held to no share: a burst of its messages
    // is answered in order, however many come at once.
    http_util::Places places{.total = kMaxTerminalConnections, .unshared_peers = terminal};
    http_util::accept_loop(
        listener, std::move(places),
        [display = std::move(display), terminal = std::move(terminal)](const tcp::Socket& connection,
                                                                       const std::function<void()>& head_read) {
            handle_terminal_request(connection, display, terminal, head_read);
        },
        {}, std::move(stop));
}

base::Result<void, std::string> start_listener(const std::string& listen, std::string_view terminal_url,
                                               card_payment::DisplayCallback display) {
    auto listener = tcp::listen(listen);
    if (!listener) return base::fail(fmt::format("Swedbank Pay: kan inte lyssna på {}: {}", listen, listener.error()));
    std::thread([listener = std::make_shared<tcp::Socket>(std::move(listener).value()), display = std::move(display),
                 terminal = terminal_hosts(terminal_url)]() mutable {
        serve_terminal(*listener, std::move(display), std::move(terminal));
    }).detach();
    return {};
}

}  // namespace tovarn::swedbankpay
