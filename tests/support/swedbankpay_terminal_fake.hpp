#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/http_test_server.hpp"

namespace testing_support {

// One answer of the scripted terminal. With `hold_until` (a message
// category) it is given only once a request of that category has come that
// released no earlier hold, or after kHoldLimit at the latest.
struct TerminalReply {
    ScriptedAnswer answer;
    std::string hold_until;
};

// A request the terminal got, read by its MessageHeader.
struct SaleToPoiRequest {
    std::string category;
    std::string service_id;
    std::string body;
};

// A Swedbank Pay terminal's SaleToPOI service on 127.0.0.1: every request
// is answered by its MessageCategory from that category's replies, in order,
// the last repeating; a category without replies gets 404. Each connection
// has a thread of its own, so a held payment does not keep out its abort.
class SwedbankPayTerminalFake {
  public:
    static constexpr std::chrono::seconds kHoldLimit{60};

    SwedbankPayTerminalFake();
    ~SwedbankPayTerminalFake();

    void answer(const std::string& category, std::vector<TerminalReply> replies);
    // Told every request as it arrives, before it is answered.
    void on_request(std::function<void(const SaleToPoiRequest&)> observer);

    std::uint16_t port() const { return server_.port(); }
    std::string base_url() const { return server_.base_url(); }
    std::vector<SaleToPoiRequest> requests() const;
    // The categories of the requests so far, in order.
    std::vector<std::string> categories() const;

  private:
    ScriptedAnswer reply_to(const ReceivedRequest& request);

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::map<std::string, std::vector<TerminalReply>> replies_;
    std::map<std::string, std::size_t> answered_;  // replies used per category
    std::map<std::string, std::size_t> released_;  // holds released per category
    std::vector<SaleToPoiRequest> received_;
    std::function<void(const SaleToPoiRequest&)> observer_;
    bool stopping_ = false;
    // Last, so that it stops (and joins its threads) before the state above goes.
    HttpTestServer server_{Connections::ThreadEach};
};

// A display text the terminal sends the till's listener, numbered, asking for an answer.
std::string display_message(int number);
// Whether a whole HTTP answer is the till's 200 to display_message(number).
bool answers_display_message(const std::string& answer, int number);

// The terminal's own messages to the till's listener at `till`
// ("host:port"), as a terminal sends a burst: every connection opened first,
// then every message sent, then the answers read (all within `limit`). The
// answers in the order sent; empty for one closed unanswered.
std::vector<std::string> send_at_once(const std::string& till, const std::vector<std::string>& bodies,
                                      std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace testing_support
