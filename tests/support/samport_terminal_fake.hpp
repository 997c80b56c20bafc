#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/http_test_server.hpp"

namespace testing_support {

// What a fake terminal puts in an answer's Server-Authorization.
enum class TerminalSignature {
    Signed,    // the right hash over the answer
    Absent,    // no header at all
    WrongKey,  // a well-formed header hashed with another key
    Malformed, // `TerminalAnswer::header`, with "{ts}" and "{hash}" replaced by the right ones
};

struct TerminalAnswer {
    int status = 200;
    std::string body;
    TerminalSignature signature = TerminalSignature::Signed;
    // Initialised here so that a script may give just status and body.
    std::string header{};     // with Malformed
    std::string timestamp{};  // the stamp the answer names; empty: the request's
    bool silent = false;  // reads the request and never answers

    static TerminalAnswer silence() {
        TerminalAnswer a;
        a.silent = true;
        return a;
    }
};

struct TerminalRequest {
    std::string method;
    std::string target;
    std::vector<std::string> header_lines;  // "Name: value", in the order sent
    std::string body;
    bool hash_accepted = false;  // Authorization and Integration-Key were right
};

// A posted body whose operationId and customData differ is refused with a
// signed 400, since the till finds its own operations by their customData.

// A Worldline terminal's API as a peer for tests, on 127.0.0.1: it checks each
// request's keys and hash (refusing a wrong one with an unsigned 401, as the
// terminal does), records it, and answers from a script.
class SamportTerminalFake {
public:
    SamportTerminalFake(std::string integration_key, std::string secret_key, std::string api_path = "/api/v2");

    // One answer per request in order; the last one repeats. In an answer's
    // body "{operationId}" stands for the operationId last posted.
    void answer(std::vector<TerminalAnswer> script);
    // The same for the requests of one route only, such as "POST /PaymentsAsync"
    // or "GET /PaymentsAsync/*/status" ('*' is one path segment, the path is
    // taken after the API's), before the general script.
    void answer_route(std::string route, std::vector<TerminalAnswer> script);
    // Called for every request as it is recorded, on the server's thread.
    void on_request(std::function<void(const TerminalRequest&)> observer);

    std::uint16_t port() const { return server_.port(); }
    std::string url() const;  // "http://127.0.0.1:{port}{api_path}"
    std::vector<TerminalRequest> requests() const;

private:
    ScriptedAnswer respond(const ReceivedRequest& request);

    const std::string integration_key_;
    const std::string secret_key_;
    const std::string api_path_;
    mutable std::mutex mutex_;  // guards everything below but the server
    struct Route {
        std::string pattern;
        std::vector<TerminalAnswer> script;
        std::size_t used = 0;
    };
    std::vector<TerminalAnswer> script_{TerminalAnswer{}};
    std::size_t script_used_ = 0;
    std::vector<Route> routes_;
    std::string operation_id_;  // the last one posted
    std::function<void(const TerminalRequest&)> observer_;
    std::vector<TerminalRequest> requests_;
    HttpTestServer server_;  // last: its thread stops before the rest goes
};

}  // namespace testing_support
