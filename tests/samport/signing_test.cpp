#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "samport/src/clock.hpp"
#include "samport/src/signing.hpp"

namespace {

using namespace std::chrono_literals;
using samport::keyed_hash;
using samport::verify_server_authorization;

// The expected hashes were computed with `openssl dgst -sha256 -binary | base64`.
TEST(samport_signing, keyed_hash_is_base64_of_sha256_over_key_parts_and_key) {
    const struct {
        std::string key;
        std::vector<std::string_view> parts;
        std::string hash;
    } cases[] = {
        {"k", {}, "rx2dLvx6HEcUNXkHg+Y1x5XvtFMlVJaO74GrgEVfduY="},
        {"k", {"one"}, "dSkyqNxuAw42W1sqeOOdlZ+X0fx2Owphg6LF+Nyo48o="},
        {"hemlig",
         {"2026-03-01T09:05:07.042Z", "POST", "/api/v2/Prints", R"({"receiptData":""})"},
         "XQMiV7JD0QqMMLbq0IcT9E+QEgRT1CYOn1vizO0bc2w="},
        {"nyckel", {"\xC3\x85\xC3\xA4\xC3\xB6"}, "+KZjV6Mfk2ttz07lUHkuUuNi7DifhdZBWhArmrb1xMU="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keyed_hash(c.key, c.parts), c.hash) << c.key << " with " << c.parts.size() << " parts";
    }
}

TEST(samport_signing, server_authorization_must_be_exactly_scheme_stamp_and_the_right_hash) {
    const std::string stamp = "2026-03-01T09:05:07.042Z";
    const std::string body = R"({"printResult":"Success"})";
    const std::string hash = "GsBJVuaDno8rTsC4WnYv/BE7hQ3UU+oA7kS8oC4OfLQ=";
    ASSERT_EQ(keyed_hash("hemlig", {stamp, "POST", "/api/v2/Prints", "200", body}), hash);
    const std::string other_stamp = "1999-01-01T00:00:00.000Z";
    const std::string other_hash = keyed_hash("hemlig", {other_stamp, "POST", "/api/v2/Prints", "200", body});

    const struct {
        std::string header;
        bool genuine;
    } cases[] = {
        {"Samport-Keyed-Hash-v1 " + stamp + " " + hash, true},
        // The stamp is whatever the answer names; only the hash over it counts.
        {"Samport-Keyed-Hash-v1 " + other_stamp + " " + other_hash, true},
        {"Samport-Keyed-Hash-v1 " + other_stamp + " " + hash, false},
        {"samport-keyed-hash-v1 " + stamp + " " + hash, false},
        {"Samport-Keyed-Hash-v1  " + stamp + " " + hash, false},
        {" Samport-Keyed-Hash-v1 " + stamp + " " + hash, false},
        {"Samport-Keyed-Hash-v1 " + stamp + " " + hash + " ", false},
        {"Samport-Keyed-Hash-v1 " + stamp + " " + hash + " x", false},
        {"Samport-Keyed-Hash-v1\t" + stamp + " " + hash, false},
        {"Samport-Keyed-Hash-v1 " + stamp + " " + hash.substr(0, 43), false},
        {"Samport-Keyed-Hash-v1 " + stamp + " " + hash + "=", false},
        {"Samport-Keyed-Hash-v1 " + stamp + " " + keyed_hash("other", {stamp, "POST", "/api/v2/Prints", "200", body}),
         false},
        {"Samport-Keyed-Hash-v1 " + stamp, false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verify_server_authorization("hemlig", "POST", "/api/v2/Prints", c.header, 200, body), c.genuine)
            << c.header;
    }

    // Every other part of the answer is covered by the hash.
    const std::string header = "Samport-Keyed-Hash-v1 " + stamp + " " + hash;
    EXPECT_FALSE(verify_server_authorization("hemlig", "GET", "/api/v2/Prints", header, 200, body));
    EXPECT_FALSE(verify_server_authorization("hemlig", "POST", "/api/v2/Print", header, 200, body));
    EXPECT_FALSE(verify_server_authorization("hemlig", "POST", "/api/v2/Prints", header, 500, body));
    EXPECT_FALSE(verify_server_authorization("hemlig", "POST", "/api/v2/Prints", header, 200, body + " "));
    EXPECT_FALSE(verify_server_authorization("hemligt", "POST", "/api/v2/Prints", header, 200, body));
}

// A wall clock the test moves by hand.
struct ManualWall {
    std::chrono::system_clock::time_point now;
    samport::Clock clock() {
        return samport::Clock([this] { return now; });
    }
};

std::chrono::system_clock::time_point at(std::chrono::sys_days day, std::chrono::milliseconds time) {
    return std::chrono::system_clock::time_point(day) + time;
}

TEST(samport_signing, clock_stamps_strictly_increase_whatever_the_wall_clock_does) {
    using std::chrono::March;
    ManualWall wall{at(2026y / March / 1, 9h + 5min + 7s + 42ms)};
    samport::Clock clock = wall.clock();
    EXPECT_EQ(clock.next(), "2026-03-01T09:05:07.042Z");
    EXPECT_EQ(clock.next(), "2026-03-01T09:05:07.043Z") << "twice in one millisecond";
    wall.now -= 1min;
    EXPECT_EQ(clock.next(), "2026-03-01T09:05:07.044Z") << "the clock set back a minute";
    wall.now = at(2026y / March / 1, 23h + 59min + 59s + 999ms);
    EXPECT_EQ(clock.next(), "2026-03-01T23:59:59.999Z");
    wall.now += 1ms;
    EXPECT_EQ(clock.next(), "2026-03-02T00:00:00.000Z");

    ManualWall before_1970{at(1969y / std::chrono::December / 31, 23h)};
    samport::Clock early = before_1970.clock();
    EXPECT_EQ(early.next(), "1970-01-01T00:00:00.001Z");
    EXPECT_EQ(early.next(), "1970-01-01T00:00:00.002Z");

    samport::Clock system;
    const std::string first = system.next();
    const std::string second = system.next();
    EXPECT_LT(first, second);
    EXPECT_EQ(second.size(), 24u);
}

}  // namespace
