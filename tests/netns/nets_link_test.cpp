#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "src/card_payment.hpp"
#include "src/nets_terminal.hpp"
#include "tests/netns/netns_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/stderr_capture.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::StderrCapture;
using tovarn::nets_terminal::LinkTimings;
using tovarn::nets_terminal::TerminalLink;

// The fake terminal in the peer namespace, connecting to `till` with `steps` (JSON).
std::unique_ptr<ChildProcess> peer_terminal(const std::string& till, const std::string& steps) {
    const std::string path = "/tmp/nets_terminal_" + std::to_string(::getpid()) + ".json";
    std::ofstream(path) << R"({"connect":")" << till << R"(","steps":)" << steps << "}";
    auto fake = std::make_unique<ChildProcess>(netns_test::in_peer({NETS_TERMINAL_TOOL, path}));
    EXPECT_TRUE(fake->started());
    return fake;
}

void peer_link(const char* state) {
    const std::string command =
        "ip -n " + netns_test::env("VEXO_PEER_NETNS") + " link set " + netns_test::env("VEXO_PEER_LINK") + " " + state;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(netns_nets_link, a_dead_terminal_is_noticed_and_the_next_one_served) {
    StderrCapture err;
    auto started = TerminalLink::start(netns_test::own_address() + ":0", 20, [](const std::optional<std::string>&) {},
                                       LinkTimings{.result_wait = 2s,
                                                   .keepalive_idle = 1s,
                                                   .keepalive_interval = 1s,
                                                   .keepalive_count = 2});
    ASSERT_TRUE(started) << started.error();
    auto link = std::move(started).value();
    const std::string till = netns_test::own_address() + ":" + std::to_string(link.port());
    const auto processor = tovarn::card_payment::nets_processor(link);

    auto first = peer_terminal(till, "[]");
    ASSERT_TRUE(netns_test::eventually("the first terminal to connect", [&] { return link.is_connected(); }));

    peer_link("down");
    // A frame written to the dead terminal stays unacknowledged, which holds
    // keep-alive probes back: the connection must end all the same.
    EXPECT_TRUE(link.send("C"));
    EXPECT_TRUE(netns_test::eventually(
        "the link to notice the dead terminal",
        [&] { return err.count("[Nets] kortterminal frånkopplad", true) == 1; }, 10s));
    const auto refused = processor->charge(100);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "kortterminalen är inte ansluten");

    peer_link("up");
    first.reset();
    const std::string purchase = "Q" + std::string(26, '0') + "00000000100" + "0" + std::string(11, ' ') + "0" +
                                 std::string(11, ' ');
    auto second = peer_terminal(till, R"([{"expect":")" + purchase +
                                          R"("},{"send":"D 000 ;;;;AUTH7"},{"expect":"[00]"}])");
    ASSERT_TRUE(netns_test::eventually("the second terminal to connect", [&] { return link.is_connected(); }));
    const auto charged = processor->charge(100);
    ASSERT_TRUE(charged) << charged.error();
    EXPECT_EQ(charged->reference, "AUTH7");
    EXPECT_EQ(second->read_line(10s), "script done");
    link.stop();
}

}  // namespace
