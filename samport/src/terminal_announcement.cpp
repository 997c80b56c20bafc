#include "samport/src/terminal_announcement.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace samport {
namespace {

constexpr std::uint16_t default_port = 8080;
constexpr std::uint16_t https_port = 443;

std::string text_or_empty(const nlohmann::ordered_json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

std::uint16_t port_or_default(const nlohmann::ordered_json& record) {
    const auto it = record.find("port");
    if (it == record.end() || !it->is_number_integer()) return default_port;
    if (it->is_number_unsigned()) {
        const auto port = it->get<std::uint64_t>();
        return port <= 65535 ? static_cast<std::uint16_t>(port) : default_port;
    }
    return default_port;  // a negative integer
}

}  // namespace

std::string Announcement::api_url() const {
    return fmt::format("{}://{}:{}/api/v2", port == https_port ? "https" : "http", ip_address, port);
}

std::optional<Announcement> parse_announcement(std::string_view datagram) {
    // Key order matters: the first member under WORLDLINE_TERMINAL is the record.
    const auto root = nlohmann::ordered_json::parse(datagram, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    const auto terminals = root.find("WORLDLINE_TERMINAL");
    if (terminals == root.end() || !terminals->is_object() || terminals->empty()) return std::nullopt;
    const auto& record = terminals->begin().value();
    if (!record.is_object()) return std::nullopt;

    Announcement a;
    a.ip_address = text_or_empty(record, "ipAddress");
    if (a.ip_address.empty() || text_or_empty(record, "protocolType") != "EcrRestApi") return std::nullopt;
    a.terminal_id = text_or_empty(record, "terminalId");
    a.identity = text_or_empty(record, "identity");
    a.protocol_version = text_or_empty(record, "protocolVersion");
    a.port = port_or_default(record);
    return a;
}

}  // namespace samport
