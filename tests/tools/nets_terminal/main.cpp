// A Nets card terminal from a JSON script, for tests that run the till's link
// from another process or network namespace:
//
//   nets_terminal script.json
//
// {"connect": "198.18.5.17:20002", "expect_limit_ms": 10000,
//  "steps": [{"send": "A0 0Insert card"}, {"expect": "[00]"},
//            {"send": "C", "pause_after_length_ms": 1500},
//            {"pause_ms": 500}, {"wait_for_file": "go"}, {"close": true},
//            {"reconnect": true}]}
//
// A message is a JSON string whose characters U+0000 to U+00FF are its bytes.
// Once the script has run, "script done" is printed and the connection is
// held until the program is stopped. A failure is printed to standard error
// and ends the program with status 1.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/src/file_io.hpp"
#include "base/src/utf8.hpp"
#include "tests/support/nets_terminal_fake.hpp"

namespace {

using testing_support::NetsTerminalFake;
using Step = NetsTerminalFake::Step;

std::string message_bytes(const std::string& text) {
    std::string out;
    for (const char32_t c : base::utf8::code_points(text)) {
        if (c > 0xff) throw std::runtime_error("a message character above U+00FF: " + text);
        out += static_cast<char>(c);
    }
    return out;
}

std::chrono::milliseconds millis(const nlohmann::json& step, const char* key) {
    return std::chrono::milliseconds(step.value(key, 0));
}

std::vector<Step> steps_of(const nlohmann::json& script) {
    std::vector<Step> steps;
    for (const auto& step : script.at("steps")) {
        if (step.contains("send")) {
            steps.push_back(NetsTerminalFake::send(message_bytes(step.at("send").get<std::string>()),
                                                   millis(step, "pause_after_length_ms")));
        } else if (step.contains("expect")) {
            steps.push_back(NetsTerminalFake::expect(message_bytes(step.at("expect").get<std::string>())));
        } else if (step.contains("pause_ms")) {
            steps.push_back(NetsTerminalFake::pause(millis(step, "pause_ms")));
        } else if (step.contains("wait_for_file")) {
            steps.push_back(NetsTerminalFake::wait_for_file(step.at("wait_for_file").get<std::string>()));
        } else if (step.contains("close")) {
            steps.push_back(NetsTerminalFake::close());
        } else if (step.contains("reconnect")) {
            steps.push_back(NetsTerminalFake::reconnect());
        } else {
            throw std::runtime_error("an unknown step: " + step.dump());
        }
    }
    return steps;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: nets_terminal script.json\n", stderr);
        return 2;
    }
    try {
        const auto text = base::read_file(argv[1]);
        if (!text) throw std::runtime_error(text.error().message);
        const auto script = nlohmann::json::parse(*text);
        NetsTerminalFake fake(script.at("connect").get<std::string>(), steps_of(script),
                              std::chrono::milliseconds(script.value("expect_limit_ms", 10000)));
        while (!fake.finished(std::chrono::seconds(1))) {
        }
        if (const auto failures = fake.failures(); !failures.empty()) {
            for (const auto& f : failures) std::fprintf(stderr, "nets_terminal: %s\n", f.c_str());
            return 1;
        }
        std::puts("script done");
        std::fflush(stdout);
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nets_terminal: %s\n", e.what());
        return 2;
    }
}
