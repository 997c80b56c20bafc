#include "samport/src/terminal_print.hpp"

#include <fmt/format.h>

#include "base/src/base64.hpp"
#include "samport/src/client.hpp"

namespace samport {

TerminalPrint& TerminalPrint::raw(std::string_view bytes) & {
    bytes_ += bytes;
    return *this;
}

TerminalPrint&& TerminalPrint::raw(std::string_view bytes) && { return std::move(raw(bytes)); }

base::Result<void, std::string> SamportClient::print(const TerminalPrint& job) {
    nlohmann::ordered_json body = {{"receiptData", base::base64::encode(job.bytes())}};
    auto reply = call("POST", "/Prints", body);
    if (!reply) return base::fail(std::move(reply).error());
    if (reply->status != 200) {
        return base::fail(fmt::format("utskriften på terminalen misslyckades ({}): {}", reply->status,
                                      error_text(reply->body)));
    }
    const nlohmann::json answer = reply->json();
    const auto found = answer.is_object() ? answer.find("printResult") : answer.end();
    const std::string result = found != answer.end() && found->is_string() ? found->get<std::string>() : "";
    if (result == "Success") return {};
    if (result == "PaperJam") return base::fail(std::string("pappersstopp i terminalens skrivare"));
    if (result == "NoPrinter") return base::fail(std::string("terminalen har ingen skrivare"));
    if (result == "OutOfPaper") return base::fail(std::string("terminalens skrivare har slut på papper"));
    return base::fail(fmt::format("utskriften på terminalen misslyckades ({})", result));
}

}  // namespace samport
