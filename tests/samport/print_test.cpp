#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/src/base64.hpp"
#include "samport/src/client.hpp"
#include "samport/src/latin1.hpp"
#include "samport/src/terminal_print.hpp"
#include "tests/support/samport_terminal_fake.hpp"

namespace {

using namespace std::chrono_literals;
using samport::SamportClient;
using samport::TerminalPrint;
using testing_support::SamportTerminalFake;
using testing_support::TerminalAnswer;
using testing_support::TerminalSignature;

SamportClient client_for(const SamportTerminalFake& terminal) {
    auto client = SamportClient::new_({terminal.url(), "ik", "hemlig"}, samport::Clock(), 1s);
    EXPECT_TRUE(client) << client.error();
    return std::move(client).value();
}

// The bytes the terminal was asked to print.
std::string receipt_data(const testing_support::TerminalRequest& request) {
    const auto body = nlohmann::json::parse(request.body);
    auto bytes = base::base64::decode(body.at("receiptData").get<std::string>());
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : std::string();
}

TEST(samport_print, posts_the_job_bytes_in_base64_to_prints) {
    SamportTerminalFake terminal("ik", "hemlig");
    terminal.answer({TerminalAnswer{200, R"({"printResult":"Success"})"}});
    auto client = client_for(terminal);

    const std::string text = "\xC3\x85\xC3\xA4\xC3\xB6 \xE2\x82\xAC";  // "Åäö €"
    ASSERT_EQ(samport::latin1(text), "\xC5\xE4\xF6\x20\x3F");
    const auto printed = client.print(TerminalPrint().raw(samport::latin1(text)).raw(std::string("\x1B\x40\0\n", 4)));
    ASSERT_TRUE(printed) << printed.error();
    ASSERT_TRUE(client.print(TerminalPrint()));

    const auto requests = terminal.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].hash_accepted);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/v2/Prints");
    EXPECT_EQ(receipt_data(requests[0]), std::string("\xC5\xE4\xF6\x20\x3F\x1B\x40\0\n", 9));
    EXPECT_EQ(requests[1].body, R"({"receiptData":""})") << "an empty job is sent all the same";
}

TEST(samport_print, the_terminal_printers_answers) {
    const struct {
        TerminalAnswer answer;
        std::optional<std::string> error;
    } cases[] = {
        {{200, R"({"printResult":"Success","extra":1})"}, std::nullopt},
        {{200, R"({"printResult":"PaperJam"})"}, "pappersstopp i terminalens skrivare"},
        {{200, R"({"printResult":"NoPrinter"})"}, "terminalen har ingen skrivare"},
        {{200, R"({"printResult":"OutOfPaper"})"}, "terminalens skrivare har slut på papper"},
        {{200, R"({"printResult":"success"})"}, "utskriften på terminalen misslyckades (success)"},
        {{200, R"({"printResult":7})"}, "utskriften på terminalen misslyckades ()"},
        {{200, "{}"}, "utskriften på terminalen misslyckades ()"},
        {{200, "Success"}, "utskriften på terminalen misslyckades ()"},
        {{503, R"({"description":"busy"})"}, "utskriften på terminalen misslyckades (503): busy"},
        {{500, R"({"errors":["a","b"],"printResult":"Success"})"}, "utskriften på terminalen misslyckades (500): a; b"},
        {{404, ""}, "utskriften på terminalen misslyckades (404): "},
        // The client's own errors are passed on unchanged.
        {{200, R"({"printResult":"Success"})", TerminalSignature::Absent},
         "kortterminalens svar kunde inte verifieras (Server-Authorization)"},
        {{401, R"({"errors":["expired"]})", TerminalSignature::Absent},
         "kortterminalen godtar inte nycklarna (401): expired"},
    };
    SamportTerminalFake terminal("ik", "hemlig");
    auto client = client_for(terminal);
    for (const auto& c : cases) {
        terminal.answer({c.answer});
        const auto printed = client.print(TerminalPrint().raw("x\n"));
        if (c.error) {
            ASSERT_FALSE(printed) << c.answer.body;
            EXPECT_EQ(printed.error(), *c.error);
        } else {
            EXPECT_TRUE(printed) << c.answer.body << ": " << printed.error();
        }
    }
}

}  // namespace
