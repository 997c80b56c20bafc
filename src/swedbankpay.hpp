#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/src/http_client.hpp"
#include "base/src/result.hpp"
#include "src/card_payment.hpp"
#include "src/swedbankpay_messages.hpp"

// Card payments on a Swedbank Pay terminal: the till posts one SaleToPOI
// request per operation and waits for the answer in the same HTTP exchange.
namespace tovarn::swedbankpay {

// How the link waits and tells time; tests put in their own, so that the
// retry pauses pass at once and the ServiceIDs are known.
struct Timing {
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::chrono::system_clock::time_point()> wall;

    static Timing system();
};

// How long each request may take to be answered.
struct Timeouts {
    std::chrono::milliseconds login{std::chrono::seconds(20)};
    std::chrono::milliseconds payment{std::chrono::seconds(180)};
    std::chrono::milliseconds reversal{std::chrono::seconds(20)};
    std::chrono::milliseconds logout{std::chrono::seconds(20)};
    std::chrono::milliseconds status{std::chrono::seconds(20)};
    std::chrono::milliseconds abort{std::chrono::seconds(20)};
};

// The pause before a busy terminal is asked again, and between status polls.
inline constexpr std::chrono::seconds kRetryPause{2};
inline constexpr int kBusyRetries = 5;
inline constexpr int kStatusPolls = 30;

inline constexpr std::string_view kOutcomeLost =
    "svaret från kortterminalen gick förlorat och utfallet kunde inte läsas - kontrollera terminalen innan kunden går";

// The seconds since the epoch modulo 100000, then the counter modulo 10000 in
// four digits: 84213 s and counter 7 give "842130007".
std::string service_id(std::chrono::system_clock::time_point now, std::uint32_t counter);

// The ServiceID of the payment waiting for its answer, shared by the
// processor (on the till thread) and the abort (on a browser's thread).
class RunningPayment {
  public:
    void set(std::string service_id);
    void clear();
    std::optional<std::string> get() const;

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> service_id_;
};

class SwedbankPayProcessor final : public card_payment::CardPaymentProcessor {
  public:
    std::string terminal_name() const override { return "Swedbank Pay"; }
    // Writes a request's document around the ServiceID of one attempt.
    using Writer = std::function<std::string(std::string_view service_id)>;

    SwedbankPayProcessor(SwedbankPayConfig config, base::http::Client client,
                         std::shared_ptr<RunningPayment> running,
                         std::optional<card_payment::DisplayCallback> display, Timing timing = Timing::system(),
                         Timeouts timeouts = {});

    base::Result<card_payment::CardAuthorization, std::string> charge(std::int64_t amount_minor) override;
    // Only the last approved payment, named by its transaction id, can be reversed.
    base::Result<void, std::string> void_(const std::string& reference) override;
    // Logs out for maintenance, when logged in at all.
    base::Result<void, std::string> day_end() override;
    // The terminal's latest payment, asked for with a transaction status
    // request: "godkänt, köp {its SaleTransactionID}", or the refusal.
    base::Result<std::string, std::string> last_purchase() override;

    // The body of the terminal's answer to `document`, or the operator's text.
    base::Result<std::string, std::string> post(std::string_view document, std::chrono::milliseconds timeout);
    base::Result<void, std::string> login();
    // One request, logging in first when needed; a busy terminal is asked
    // again, and one that no longer knows the till gets a new login.
    base::Result<Outcome, std::string> request(const Writer& write, std::string_view expected,
                                               std::chrono::milliseconds timeout);

  private:
    std::string next_service_id();
    // The outcome of the payment `transaction_id` whose answer was lost.
    base::Result<Outcome, std::string> poll_status(const std::string& transaction_id);

    SwedbankPayConfig config_;
    std::string url_;
    base::http::Client client_;
    std::shared_ptr<RunningPayment> running_;
    std::optional<card_payment::DisplayCallback> display_;
    Timing timing_;
    Timeouts timeouts_;
    std::optional<PoiTransaction> last_transaction_;
    std::uint32_t counter_ = 0;
    bool logged_in_ = false;
};

// Aborts the Swedbank Pay payment in flight, from the browser link's threads,
// over a connection of its own.
class SwedbankPayAbort final : public card_payment::CardPaymentCanceller {
  public:
    SwedbankPayAbort(SwedbankPayConfig config, base::http::Client client, std::shared_ptr<RunningPayment> running);

    base::Result<bool, std::string> cancel_running() override;
    std::string terminal_name() const override { return "Swedbank Pay"; }

  private:
    SwedbankPayConfig config_;
    std::string url_;
    std::mutex client_mutex_;  // the client serves one thread at a time
    base::http::Client client_;
    std::shared_ptr<RunningPayment> running_;
};

// The processor of the terminal, with the handle that aborts its payment.
struct ProcessorAndAbort {
    std::unique_ptr<card_payment::CardPaymentProcessor> processor;
    std::shared_ptr<SwedbankPayAbort> abort;
};

// Both made for the configured terminal; the error is "HTTP-klient: {}".
base::Result<ProcessorAndAbort, std::string> processor(const SwedbankPayConfig& config,
                                                       std::optional<card_payment::DisplayCallback> display,
                                                       Timing timing = Timing::system(), Timeouts timeouts = {});

}  // namespace tovarn::swedbankpay
