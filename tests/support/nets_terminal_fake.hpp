#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// A Nets card terminal as far as the wire goes: it connects to the till,
// sends and expects the frames a test writes out byte for byte, and records
// every frame the till sends. It knows nothing of the messages' meaning.
class NetsTerminalFake {
  public:
    struct Step {
        enum class Kind { Send, Expect, Pause, WaitForFile, Close, Reconnect };
        Kind kind = Kind::Pause;
        std::string bytes;                   // the message, without its length bytes; WaitForFile: the path
        std::chrono::milliseconds pause{0};  // Pause; for Send: between length bytes and message
    };

    static Step send(std::string message, std::chrono::milliseconds pause_after_length = {}) {
        return {Step::Kind::Send, std::move(message), pause_after_length};
    }
    // The next frame from the till must be this message ("" for a keep-alive).
    static Step expect(std::string message) { return {Step::Kind::Expect, std::move(message), {}}; }
    static Step pause(std::chrono::milliseconds how_long) { return {Step::Kind::Pause, {}, how_long}; }
    // Goes on once the file exists, so that a test can hold the terminal
    // mid-dialogue while it looks at the till (at most the Expect limit).
    static Step wait_for_file(std::string path) { return {Step::Kind::WaitForFile, std::move(path), {}}; }
    static Step close() { return {Step::Kind::Close, {}, {}}; }
    static Step reconnect() { return {Step::Kind::Reconnect, {}, {}}; }

    // Connects to "host:port" and runs the script on a thread of its own; an
    // Expect waits at most `expect_limit`. After the script the connection
    // stays open, and recorded, until the fake goes.
    NetsTerminalFake(std::string address, std::vector<Step> script,
                     std::chrono::milliseconds expect_limit = std::chrono::seconds(10));
    ~NetsTerminalFake();
    NetsTerminalFake(const NetsTerminalFake&) = delete;
    NetsTerminalFake& operator=(const NetsTerminalFake&) = delete;

    // Whether the script ran to its end within `limit`.
    bool finished(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Why the script stopped early; empty when it has not.
    std::vector<std::string> failures() const;
    // Every frame the till sent, in order ("" for a keep-alive).
    std::vector<std::string> frames() const;
    // Whether the till's side of the current connection has closed.
    bool closed_by_till() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A frame as a test shows it: printable ASCII as itself, other bytes as \xNN.
std::string printable(const std::string& bytes);

}  // namespace testing_support
