#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "discovery/src/discovery.hpp"
#include "samport/src/terminal_listener.hpp"
#include "tests/support/child_process.hpp"
#include "tests/netns/netns_env.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;

std::string announcement(std::string_view id, std::string_view identity = "Kassa 1") {
    return std::string(
               R"({"WORLDLINE_TERMINAL":{"terminal":{"ipAddress":"198.18.5.3","protocolType":"EcrRestApi",)") +
           R"("terminalId":")" + std::string(id) + R"(","identity":")" + std::string(identity) +
           R"(","port":8080,"protocolVersion":"2.0"}}})";
}

// One datagram from the peer namespace to our port 8000, sent by socat.
void send_from_peer(const std::string& datagram) {
    ChildProcess socat(netns_test::in_peer(
        {"socat", "-u", "-b", "65000", "STDIN", "UDP-SENDTO:" + netns_test::own_address() + ":8000"}));
    ASSERT_TRUE(socat.started());
    socat.write(datagram);
    socat.close_input();
    EXPECT_EQ(socat.wait(), 0);
}

TEST(netns_terminals, a_terminal_datagram_becomes_a_worldline_entry) {
    auto discovery = discovery::Discovery::start();
    send_from_peer(announcement("T-77"));
    std::vector<discovery::Found> services;
    ASSERT_TRUE(netns_test::eventually("the terminal in the listing", [&] {
        services = discovery.snapshot().services;
        return !services.empty();
    }));
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].kind, "worldline");
    EXPECT_EQ(services[0].name, "T-77");
    EXPECT_EQ(services[0].url, "http://198.18.5.3:8080/api/v2");
    EXPECT_TRUE(discovery.snapshot().errors.empty());
}

TEST(netns_terminals, datagrams_are_read_into_2048_bytes) {
    std::mutex mutex;
    std::vector<std::string> heard;
    auto listener = samport::listen_for_terminals([&](const samport::Announcement& a) {
        std::lock_guard lock(mutex);
        heard.push_back(a.terminal_id);
    });
    ASSERT_TRUE(listener.ok()) << listener.error().message;

    // Cut at 2048 bytes, the first is still whole JSON and the second is not.
    send_from_peer(announcement("padded") + std::string(3000, ' '));
    send_from_peer(announcement("long", std::string(2100, 'x')));
    send_from_peer(announcement("last"));
    ASSERT_TRUE(netns_test::eventually("the announcement of terminal last", [&] {
        std::lock_guard lock(mutex);
        return !heard.empty() && heard.back() == "last";
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(heard, (std::vector<std::string>{"padded", "last"}));
}

TEST(netns_terminals, a_taken_port_8000_is_an_error_of_the_listing) {
    const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(8000);
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);

    const auto listener = samport::listen_for_terminals([](const samport::Announcement&) {});
    ASSERT_FALSE(listener.ok());
    EXPECT_EQ(listener.error().message, "UDP 8000: Address already in use");

    auto discovery = discovery::Discovery::start();
    EXPECT_EQ(discovery.snapshot().errors,
              std::vector<std::string>{"Worldline: UDP 8000: Address already in use"});
    EXPECT_EQ(discovery.to_json()["errors"][0], "Worldline: UDP 8000: Address already in use");
    ::close(holder);
}

}  // namespace
