#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "discovery/src/announce.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace discovery;

TEST(discovery_announce, reads_the_port_after_the_last_colon) {
    const struct {
        const char* address;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"0.0.0.0:8092", 8092},
        {"0.0.0.0:+80", 80},
        {"[::]:0080", 80},
        {":65535", 65535},
        {"localhost", std::nullopt},
        {"0.0.0.0:", std::nullopt},
        {"0.0.0.0:+", std::nullopt},
        {"0.0.0.0:-1", std::nullopt},
        {"0.0.0.0:70000", std::nullopt},
        {"0.0.0.0:65536", std::nullopt},
        {"0.0.0.0:80 ", std::nullopt},
        {"0.0.0.0:8a", std::nullopt},
        {"0.0.0.0:99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto port = bind_port(c.address);
        if (c.port) {
            ASSERT_TRUE(port.ok()) << c.address;
            EXPECT_EQ(*port, *c.port) << c.address;
        } else {
            ASSERT_FALSE(port.ok()) << c.address;
            EXPECT_EQ(port.error().message, std::string("ingen port i \"") + c.address + "\"");
        }
    }
}

// Neither case reaches the network: the port is refused first, or the server
// is bound to a loopback address and nothing is announced.
TEST(discovery_announce, refuses_a_missing_port_before_the_loopback_test_and_skips_loopback) {
    const auto no_port = announce("_vexo-kassa._tcp.local.", "localhost", {});
    ASSERT_FALSE(no_port.ok());
    EXPECT_EQ(no_port.error().message, "ingen port i \"localhost\"");
    for (const char* loopback : {"127.0.0.1:8090", "localhost:8090", "[::1]:8090"}) {
        const auto result = announce("_vexo-kassa._tcp.local.", loopback, {{"version", "0.1.0"}});
        ASSERT_TRUE(result.ok()) << loopback;
        EXPECT_FALSE(result->has_value()) << loopback;
    }
}

// Sets or clears an environment variable for one test and puts it back after.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(discovery_announce, takes_the_host_name_from_the_first_source_that_exists) {
    testing_support::TempDir dir;
    const auto file = dir.write("hostname", "kassa1\n");
    const auto blank_file = dir.write("blank", " \n");
    const auto missing = dir.path() / "missing";
    const struct {
        const char* computername;
        std::filesystem::path file;
        const char* hostname;
        std::string expected;
    } cases[] = {
        {"kassa2", file, "x", "kassa2"},
        {nullptr, file, "x", "kassa1"},
        {"  \t", file, "x", "vexo"},  // a blank source does not pass on
        {nullptr, blank_file, "x", "vexo"},
        {nullptr, missing, " kassa3 ", "kassa3"},
        {nullptr, missing, nullptr, "vexo"},
        {"\xff", file, "x", "kassa1"},  // not text: as if unset
        {" Kassa\xc2\xa0", missing, nullptr, "Kassa"},
    };
    for (const auto& c : cases) {
        ScopedEnv computername("COMPUTERNAME", c.computername);
        ScopedEnv hostname("HOSTNAME", c.hostname);
        EXPECT_EQ(mdns_host_name(c.file), c.expected) << (c.computername ? c.computername : "(unset)");
    }
}

}  // namespace
