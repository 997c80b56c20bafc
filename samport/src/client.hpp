#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/src/http_client.hpp"
#include "base/src/result.hpp"
#include "samport/src/clock.hpp"
#include "samport/src/config.hpp"

namespace samport {

class TerminalPrint;

// One answer whose Server-Authorization proved that the terminal holds the key.
struct Reply {
    std::uint16_t status = 0;
    std::string body;  // UTF-8, invalid sequences replaced by U+FFFD

    // The body as JSON; null when it is not JSON.
    nlohmann::json json() const;
};

// The most readable error an answer's body holds: its "errors" strings joined
// by "; ", else its "description", else the body as it is.
std::string error_text(std::string_view body);

// Signed requests to one Worldline terminal's API, one at a time; the client
// may move between threads but is used by one at a time (its clock has no lock).
class SamportClient {
  public:
    static constexpr std::chrono::milliseconds kRequestTimeout{20000};

    // Sends nothing yet. Error: "HTTP-klienten kunde inte skapas: {error}".
    static base::Result<SamportClient, std::string> new_(SamportConfig config, Clock clock = Clock(),
                                                         std::chrono::milliseconds timeout = kRequestTimeout);

    // `method` is "GET", "POST" or "DELETE"; `path` starts with '/' ("/Prints").
    // Any status but 401 is a Reply, once its signature is checked; what it
    // means is the caller's business.
    base::Result<Reply, std::string> call(std::string_view method, std::string_view path,
                                          const std::optional<nlohmann::ordered_json>& body);

    // Posts the job to "/Prints"; a refusal of the terminal's printer is a text.
    base::Result<void, std::string> print(const TerminalPrint& job);

  private:
    SamportClient(SamportConfig config, base::http::Client http, Clock clock);

    SamportConfig config_;
    base::http::Client http_;
    Clock clock_;
};

}  // namespace samport
