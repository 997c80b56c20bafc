#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/src/result.hpp"
#include "samport/src/client.hpp"
#include "samport/src/config.hpp"
#include "src/card_payment.hpp"

// Card payments on a Worldline terminal over its Samport API: a purchase or a
// reversal is started as an asynchronous operation and polled once a second
// until the terminal has an outcome, for at most 300 seconds.
namespace tovarn::worldline {

// How the link waits and tells time; tests put in their own, so that the
// five-minute deadline passes in milliseconds.
struct Timing {
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::chrono::steady_clock::time_point()> monotonic;
    std::function<std::chrono::system_clock::time_point()> wall;  // for the operation ids

    static Timing system();
};

inline constexpr std::chrono::seconds kPollInterval{1};
inline constexpr std::chrono::seconds kOperationDeadline{300};

// The operator's text for a terminal's outcome description ("UserCancel" is
// "kunden avbröt"); a description it does not know is shown unchanged.
std::string describe(std::string_view description);

// The outcome of a purchase's final answer: the receipt number as reference
// and the customer's receipt lines, or the operator's text of a refusal.
base::Result<card_payment::CardAuthorization, std::string> payment_result(const nlohmann::json& answer);

// Starts the operation ("Payments" or "Reversals") with `body` and polls it to
// its final answer; when the terminal has forgotten it (a restart), its latest
// operation counts only if it carries `operation_id` as its customData.
base::Result<nlohmann::json, std::string> run_async(samport::SamportClient& client, std::string_view operation,
                                                    std::string_view operation_id,
                                                    const nlohmann::ordered_json& body, const Timing& timing);

class WorldlineProcessor final : public card_payment::CardPaymentProcessor {
  public:
    std::string terminal_name() const override { return "Worldline"; }
    // `sequence` is the last operation's number; the next one counts on from it.
    explicit WorldlineProcessor(samport::SamportClient client, Timing timing = Timing::system(),
                                std::uint32_t sequence = 0);

    base::Result<card_payment::CardAuthorization, std::string> charge(std::int64_t amount_minor) override;
    base::Result<void, std::string> void_(const std::string& reference) override;
    // The terminal's latest purchase (GET /Payments/latest): "godkänt 45,00,
    // kvitto R-17", or the refusal as the operator reads it.
    base::Result<std::string, std::string> last_purchase() override;

  private:
    // "ecr-{wall clock ns, hex}-{sequence, hex}", the sequence counted on first.
    std::string next_operation_id();

    samport::SamportClient client_;
    Timing timing_;
    std::uint32_t sequence_;
};

// The processor of the configured terminal; the error is the client's.
base::Result<std::unique_ptr<card_payment::CardPaymentProcessor>, std::string> processor(
    const samport::SamportConfig& config);

}  // namespace tovarn::worldline
