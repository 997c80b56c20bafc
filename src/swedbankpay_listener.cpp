#include "src/swedbankpay_listener.hpp"

#include <memory>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/base64.hpp"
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

void log_event(const pugi::xml_document& document) {
    const pugi::xml_node notification = first_named(document, "EventNotification");
    const pugi::xml_attribute event = notification.attribute("EventToNotify");
    const pugi::xml_node details = first_named(document, "EventDetails");
    fmt::print(stderr, "[Swedbank Pay] händelse {}: {}\n", event ? event.value() : "?", details.text().get());
}

// The terminal announces the address the till should send to, which the
// operator then saves in the terminal's admin menu.
void record_announcement(const pugi::xml_document& document) {
    const std::string encoded = remove_white_space(first_named(document, "Message").text().get());
    std::string decoded;
    if (auto bytes = base::base64::decode(encoded); bytes && base::utf8::is_valid(*bytes)) decoded = std::move(*bytes);
    fmt::print(stderr, "[Swedbank Pay] terminalens adress: {}\n", remove_white_space(decoded));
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

std::optional<std::string> answer_terminal(std::string_view body, const card_payment::DisplayCallback& display) {
    pugi::xml_document document;
    if (const auto parsed = parse_xml(document, body); !parsed) {
        fmt::print(stderr, "[Swedbank Pay] ogiltigt meddelande från terminalen: {}\n", parsed.description());
        return std::nullopt;
    }
    const pugi::xml_node header = first_named(document, "MessageHeader");
    if (!header) return std::nullopt;
    const std::string_view category = header.attribute("MessageCategory").value();
    if (category == "Display") return answer_display(document, header, display);
    if (category == "Event") {
        log_event(document);
    } else if (category == "Transmit") {
        record_announcement(document);
    } else {
        fmt::print(stderr, "[Swedbank Pay] obesvarat meddelande från terminalen: {}\n", category);
    }
    return std::nullopt;
}

void handle_terminal_request(const tcp::Socket& connection, const card_payment::DisplayCallback& display,
                             const std::function<void()>& head_read) {
    const int fd = connection.fd();
    if (const auto peer = tcp::peer(connection)) {
        card_terminal_sightings::record(kKind, fmt::format("{}:{}", peer->host(), kTerminalPort), "skickar till kassan");
    }
    http_util::serve_guarded(fd, kTerminalReadTimeout, [&] {
        http_util::BufferedReader reader(fd, http_util::kReaderBufferBytes, kTerminalReadTimeout);
        const auto head = http_util::read_request_head(fd, reader);
        if (!head) return;
        if (head_read) head_read();
        if (head->method == "GET") {
            (void)http_util::send_all(fd, kMarker);
            return;
        }
        // A body that cannot be read counts as empty: the terminal still gets its answer.
        auto body = http_util::read_body(reader, head->content_length);
        const std::string text = body ? base::utf8::lossy(*body) : std::string();
        if (const auto answer = answer_terminal(text, display)) {
            (void)http_util::write_response(fd, 200, "application/xml; charset=utf-8", *answer);
        } else {
            (void)http_util::write_response(fd, 204, "text/plain", "");
        }
    });
}

void serve_terminal(const tcp::Socket& listener, card_payment::DisplayCallback display, std::stop_token stop) {
    http_util::accept_loop(
        listener, kMaxTerminalConnections,
        [display = std::move(display)](const tcp::Socket& connection, const std::function<void()>& head_read) {
            handle_terminal_request(connection, display, head_read);
        },
        {}, std::move(stop));
}

base::Result<void, std::string> start_listener(const std::string& listen, card_payment::DisplayCallback display) {
    auto listener = tcp::listen(listen);
    if (!listener) return base::fail(fmt::format("Swedbank Pay: kan inte lyssna på {}: {}", listen, listener.error()));
    std::thread([listener = std::make_shared<tcp::Socket>(std::move(listener).value()),
                 display = std::move(display)]() mutable { serve_terminal(*listener, std::move(display)); })
        .detach();
    return {};
}

}  // namespace tovarn::swedbankpay
