#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace samport {

// What a Worldline terminal tells about itself in its UDP announcement.
struct Announcement {
    std::string terminal_id;       // "terminalId"; empty when missing or not a string
    std::string identity;          // "identity"; likewise
    std::string ip_address;        // "ipAddress"; never empty
    std::string protocol_version;  // "protocolVersion"; likewise
    std::uint16_t port = 8080;     // "port"; 8080 when missing or unusable

    // The base address of the terminal's API, "http://{ip}:{port}/api/v2"
    // (https on port 443).
    std::string api_url() const;

    bool operator==(const Announcement&) const = default;
};

// One datagram read as an announcement: {"WORLDLINE_TERMINAL": {<any name>:
// {record}}} with the first member as the record, whose "protocolType" must be
// "EcrRestApi" and whose "ipAddress" must be a non-empty string. Nothing for
// anything else.
std::optional<Announcement> parse_announcement(std::string_view datagram);

}  // namespace samport
