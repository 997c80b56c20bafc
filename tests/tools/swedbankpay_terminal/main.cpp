// A Swedbank Pay terminal for scripts. Its SaleToPOI service:
// swedbankpay_terminal SCRIPT PORT_FILE RECORD
//
// SCRIPT is JSON: {"<MessageCategory>": [{"status": 200, "body": "<xml/>",
// "hold_until": "<MessageCategory>", "silent": false}, ...], ...}: each
// request is answered from its category's list in order, the last repeating
// (a category without a list gets 404); an answer with "hold_until" waits for
// a request of that category first. The port on 127.0.0.1 is written to
// PORT_FILE once the terminal listens; every request is appended to RECORD as
// one JSON line {"category", "service_id", "body"} as it arrives. Runs until
// SIGINT or SIGTERM.
//
// Or its own messages to a till's listener: swedbankpay_terminal --send
// HOST:PORT COUNT sends COUNT numbered display texts at once and prints how
// many were answered 200 with their own ServiceID; exits 1 unless all were.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/scripted_peer.hpp"
#include "tests/support/swedbankpay_terminal_fake.hpp"

namespace {

using Json = nlohmann::ordered_json;
using testing_support::ScriptedAnswer;
using testing_support::TerminalReply;

TerminalReply reply_from(const Json& spec) {
    TerminalReply reply;
    reply.answer = spec.value("silent", false)
                       ? ScriptedAnswer::silence()
                       : ScriptedAnswer{spec.value("status", 200), spec.value("body", std::string()), "application/xml"};
    reply.hold_until = spec.value("hold_until", std::string());
    return reply;
}

// The burst of --send: how many answers are the till's to their own message.
int send_burst(const std::string& till, int count) {
    std::vector<std::string> messages;
    for (int i = 0; i < count; ++i) messages.push_back(testing_support::display_message(i));
    const auto answers = testing_support::send_at_once(till, messages);
    int answered = 0;
    for (int i = 0; i < count; ++i) {
        if (testing_support::answers_display_message(answers[static_cast<std::size_t>(i)], i)) ++answered;
    }
    std::cout << "answered " << answered << " of " << count << "\n";
    return answered == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--send") return send_burst(argv[2], std::stoi(argv[3]));
    if (argc != 4) {
        std::cerr << "usage: swedbankpay_terminal SCRIPT PORT_FILE RECORD | --send HOST:PORT COUNT\n";
        return 2;
    }
    try {
        const Json script = Json::parse(std::ifstream(argv[1]));

        const sigset_t stop = testing_support::block_stop_signals();

        testing_support::SwedbankPayTerminalFake terminal;
        for (const auto& [category, specs] : script.items()) {
            std::vector<TerminalReply> replies;
            for (const auto& spec : specs) replies.push_back(reply_from(spec));
            terminal.answer(category, std::move(replies));
        }
        std::ofstream record(argv[3], std::ios::app);
        terminal.on_request([&record](const testing_support::SaleToPoiRequest& request) {
            const Json line = {{"category", request.category},
                               {"service_id", request.service_id},
                               {"body", request.body}};
            record << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
        });

        testing_support::publish_port(argv[2], terminal.port());
        testing_support::wait_for_stop(stop);
    } catch (const std::exception& e) {
        std::cerr << "swedbankpay_terminal: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
