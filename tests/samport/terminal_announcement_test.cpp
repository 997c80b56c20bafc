#include <optional>

#include <gtest/gtest.h>

#include "samport/src/terminal_announcement.hpp"

namespace {

using samport::Announcement;
using samport::parse_announcement;

std::string datagram(std::string_view record) {
    return std::string(R"({"WORLDLINE_TERMINAL":{"terminal":)") + std::string(record) + "}}";
}

TEST(samport_terminal_announcement, reads_the_record_with_its_defaults) {
    const struct {
        std::string bytes;
        std::optional<Announcement> expected;
    } cases[] = {
        {datagram(R"({"ipAddress":"198.18.5.3","protocolType":"EcrRestApi","terminalId":"123"})"),
         Announcement{"123", "", "198.18.5.3", "", 8080}},
        {datagram(
             R"({"ipAddress":"198.18.5.3","protocolType":"EcrRestApi","terminalId":"T1","identity":"Kassa 1",)"
             R"("port":443,"protocolVersion":"2.0","extra":[1]})"),
         Announcement{"T1", "Kassa 1", "198.18.5.3", "2.0", 443}},
        {datagram(R"({"ipAddress":"10.0.0.9","protocolType":"EcrRestApi","terminalId":123,"port":70000})"),
         Announcement{"", "", "10.0.0.9", "", 8080}},
        {datagram(R"({"ipAddress":"a","protocolType":"EcrRestApi","port":"443"})"),
         Announcement{"", "", "a", "", 8080}},
        {datagram(R"({"ipAddress":"a","protocolType":"EcrRestApi","port":-1})"),
         Announcement{"", "", "a", "", 8080}},
        {datagram(R"({"ipAddress":"a","protocolType":"EcrRestApi","port":80.5})"),
         Announcement{"", "", "a", "", 8080}},
        {datagram(R"({"ipAddress":"a","protocolType":"EcrRestApi","port":0})"),
         Announcement{"", "", "a", "", 0}},
        // Only the first member counts, whatever its name.
        {R"({"WORLDLINE_TERMINAL":{"b":{"ipAddress":"first","protocolType":"EcrRestApi"},)"
         R"("a":{"ipAddress":"second","protocolType":"EcrRestApi"}}})",
         Announcement{"", "", "first", "", 8080}},
        {R"({"WORLDLINE_TERMINAL":{"b":{"ipAddress":"first","protocolType":"ecrRestApi"},)"
         R"("a":{"ipAddress":"second","protocolType":"EcrRestApi"}}})",
         std::nullopt},
        {datagram(R"({"ipAddress":"a","protocolType":"ecrRestApi"})"), std::nullopt},
        {datagram(R"({"ipAddress":"","protocolType":"EcrRestApi"})"), std::nullopt},
        {datagram(R"({"ipAddress":7,"protocolType":"EcrRestApi"})"), std::nullopt},
        {datagram(R"({"protocolType":"EcrRestApi"})"), std::nullopt},
        {datagram(R"("text")"), std::nullopt},
        {R"({"WORLDLINE_TERMINAL":{}})", std::nullopt},
        {R"({"WORLDLINE_TERMINAL":[]})", std::nullopt},
        {R"({"OTHER":{"t":{"ipAddress":"a","protocolType":"EcrRestApi"}}})", std::nullopt},
        {R"([1,2])", std::nullopt},
        {"", std::nullopt},
        {datagram(R"({"ipAddress":"a","protocolType":"EcrRestApi")"), std::nullopt},  // cut short
        {datagram("{\"ipAddress\":\"a\xff\",\"protocolType\":\"EcrRestApi\"}"), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_announcement(c.bytes), c.expected) << c.bytes;
    }
}

TEST(samport_terminal_announcement, api_url_takes_https_on_port_443_only) {
    const struct {
        std::uint16_t port;
        const char* url;
    } cases[] = {
        {8080, "http://198.18.5.3:8080/api/v2"},
        {443, "https://198.18.5.3:443/api/v2"},
        {8443, "http://198.18.5.3:8443/api/v2"},
        {80, "http://198.18.5.3:80/api/v2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ((Announcement{"1", "", "198.18.5.3", "", c.port}.api_url()), c.url);
    }
}

}  // namespace
