#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace netns_test {

inline std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

inline std::string own_address() {
    return env("VEXO_OWN_ADDRESS");
}

// A command run in the peer namespace.
inline std::vector<std::string> in_peer(std::vector<std::string> command) {
    std::vector<std::string> argv = {"ip", "netns", "exec", env("VEXO_PEER_NETNS")};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

inline std::vector<std::string> peer_js(std::vector<std::string> args) {
    std::vector<std::string> command = {"node", std::string(VEXO_SOURCE_DIR) + "/tests/netns/peer.js"};
    command.insert(command.end(), args.begin(), args.end());
    return in_peer(command);
}

// The printer service the peer publishes at 198.18.5.3, its record for
// peer.js's "publish".
inline nlohmann::json published_printer_service() {
    return {{{"type", "_vexo-printer._tcp.local"},
             {"instance", "kvitto-8080"},
             {"host", "kvitto.local"},
             {"port", 8080},
             {"txt", {{"version", "0.1.0"}}},
             {"address", "198.18.5.3"}}};
}

// Polls until the condition holds, at most for the time given; a failure
// names what was waited for.
inline testing::AssertionResult eventually(std::string_view what, const std::function<bool()>& condition,
                                           std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return testing::AssertionSuccess();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (condition()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "waited " << limit.count() << " ms for " << what;
}

}  // namespace netns_test
