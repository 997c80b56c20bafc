#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

struct ReceivedRequest {
    std::string method;
    std::string target;  // as sent, percent-encoding included
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (any letter case), or empty.
    std::string header(std::string_view name) const;
};

struct ScriptedAnswer {
    ScriptedAnswer(int status = 200, std::string body = {}, std::string content_type = "application/json")
        : status(status), body(std::move(body)), content_type(std::move(content_type)) {}
    // Reads the request and never answers, until the client gives up.
    static ScriptedAnswer silence() {
        ScriptedAnswer a;
        a.silent = true;
        return a;
    }

    int status;
    std::string body;
    std::string content_type;
    std::string reason;  // empty: the standard phrase
    std::vector<std::pair<std::string, std::string>> headers;  // sent after Content-Type, in order
    bool silent = false;
};

// How the server takes its connections.
enum class Connections {
    // One at a time, on the server's thread; the script runs under the
    // server's lock, so it needs no lock of its own.
    OneAtATime,
    // Each on a thread of its own, the script called outside the server's
    // lock: a script may hold one request until another arrives (it must then
    // guard its own state).
    ThreadEach,
};

// A blocking HTTP/1.1 server on 127.0.0.1 at a port of its own choosing, for
// tests of clients: it records every request and answers as scripted, on
// threads of its own.
class HttpTestServer {
public:
    using Script = std::function<ScriptedAnswer(const ReceivedRequest&)>;

    // Answers 404 with an empty body until told otherwise.
    explicit HttpTestServer(Connections connections = Connections::OneAtATime);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    void answer(ScriptedAnswer answer);  // the same answer to every request
    void answer_with(Script script);

    std::uint16_t port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>"
    std::vector<ReceivedRequest> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A loopback port that nobody listens on: bound by the system's choice, then released.
std::uint16_t unused_loopback_port();

}  // namespace testing_support
