#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "base/src/host_port.hpp"

namespace {

TEST(host_port, splits_at_the_last_colon_and_drops_the_brackets_of_a_v6_host) {
    struct Case {
        std::string_view address;
        std::optional<std::pair<std::string_view, std::string_view>> split;
    };
    const Case cases[] = {
        {"127.0.0.1:9100", std::pair{"127.0.0.1", "9100"}},
        {"kassa-1.local:8080", std::pair{"kassa-1.local", "8080"}},
        {"[::1]:9100", std::pair{"::1", "9100"}},
        {"[fe80::1%eth0]:80", std::pair{"fe80::1%eth0", "80"}},
        {"::1:9100", std::pair{"::1", "9100"}},  // unbracketed: the last colon still ends the host
        {":9100", std::pair{"", "9100"}},
        {"localhost:", std::pair{"localhost", ""}},
        {"localhost:http", std::pair{"localhost", "http"}},  // the port is as written; callers check it
        {"[]:80", std::pair{"", "80"}},
        {"localhost", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto split = base::split_host_port(c.address);
        ASSERT_EQ(split.has_value(), c.split.has_value()) << c.address;
        if (!split) continue;
        EXPECT_EQ(split->host, c.split->first) << c.address;
        EXPECT_EQ(split->port, c.split->second) << c.address;
    }
}

}  // namespace
