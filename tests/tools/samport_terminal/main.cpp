// A Worldline terminal's API for scripts: samport_terminal SCRIPT PORT_FILE RECORD
//
// SCRIPT is JSON: {"integration_key": "...", "secret_key": "...", "answers":
// [{"status": 200, "body": <text, or any JSON written compactly>, "signature":
// "signed" | "absent" | "wrong_key" | "malformed", "header": "...", "silent":
// false}, ...], "routes": {"POST /PaymentsAsync": [answers], "GET
// /PaymentsAsync/*/status": [answers], ...}}: per route (or else from
// "answers") one answer per request in order, the last repeating; a body's
// "{operationId}" is the operationId last posted. The port
// on 127.0.0.1 is written to PORT_FILE once the terminal listens; every request
// is appended to RECORD as one JSON line {"method", "target", "headers" (the
// header lines in order), "body", "hash_accepted"}. Runs until SIGINT or SIGTERM.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/scripted_peer.hpp"
#include "tests/support/samport_terminal_fake.hpp"

namespace {

using testing_support::TerminalAnswer;
using testing_support::TerminalSignature;
using Json = nlohmann::ordered_json;

TerminalSignature signature_named(const std::string& name) {
    if (name == "absent") return TerminalSignature::Absent;
    if (name == "wrong_key") return TerminalSignature::WrongKey;
    if (name == "malformed") return TerminalSignature::Malformed;
    if (name != "signed") throw std::runtime_error("unknown signature \"" + name + "\"");
    return TerminalSignature::Signed;
}

TerminalAnswer answer_from(const Json& spec) {
    TerminalAnswer answer;
    answer.status = spec.value("status", 200);
    if (const auto body = spec.find("body"); body != spec.end()) {
        answer.body = body->is_string() ? body->get<std::string>() : body->dump();
    }
    answer.signature = signature_named(spec.value("signature", std::string("signed")));
    answer.header = spec.value("header", std::string());
    answer.silent = spec.value("silent", false);
    return answer;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: samport_terminal SCRIPT PORT_FILE RECORD\n";
        return 2;
    }
    try {
        const Json script = Json::parse(std::ifstream(argv[1]));
        std::vector<TerminalAnswer> answers;
        for (const auto& spec : script.value("answers", Json::array())) answers.push_back(answer_from(spec));

        const sigset_t stop = testing_support::block_stop_signals();

        testing_support::SamportTerminalFake terminal(script.at("integration_key").get<std::string>(),
                                                      script.at("secret_key").get<std::string>());
        terminal.answer(std::move(answers));
        const Json routes = script.value("routes", Json::object());
        for (const auto& [route, specs] : routes.items()) {
            std::vector<TerminalAnswer> route_answers;
            for (const auto& spec : specs) route_answers.push_back(answer_from(spec));
            terminal.answer_route(route, std::move(route_answers));
        }
        std::ofstream record(argv[3], std::ios::app);
        terminal.on_request([&record](const testing_support::TerminalRequest& request) {
            const Json line = {{"method", request.method},
                               {"target", request.target},
                               {"headers", request.header_lines},
                               {"body", request.body},
                               {"hash_accepted", request.hash_accepted}};
            record << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
        });

        testing_support::publish_port(argv[2], terminal.port());
        testing_support::wait_for_stop(stop);
    } catch (const std::exception& e) {
        std::cerr << "samport_terminal: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
