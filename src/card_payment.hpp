#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/result.hpp"
#include "src/nets_ecr.hpp"

namespace tovarn::card_payment {

// What a terminal link calls, from its own threads or the till thread, to show
// the operator the terminal's current display line, or nothing to clear it.
using DisplayCallback = std::function<void(const std::optional<std::string>& text)>;

// Cancels the purchase that waits on the terminal, from a thread other than
// the till thread (the browser link's, when the operator presses the clear
// key). Shared between the terminal link and the browser link.
class CardPaymentCanceller {
  public:
    virtual ~CardPaymentCanceller() = default;

    // True when a purchase was running and the cancel request went out, false
    // when none was running, or the error of sending the request. It does not
    // wait: the blocked charge returns by itself with the terminal's outcome.
    virtual base::Result<bool, std::string> cancel_running() = 0;

    // The terminal kind for messages, such as "Nets" or "Swedbank Pay".
    virtual std::string terminal_name() const = 0;
};

// An approved charge.
struct CardAuthorization {
    std::string reference;                   // what `void_` needs back; may be empty
    std::vector<std::string> receipt_lines;  // the customer's card receipt, one printed line each

    bool operator==(const CardAuthorization&) const = default;
};

enum class TerminalReportKind : std::uint8_t { X, Z, RECONCILIATION };

// "X", "Z" or "RECONCILIATION", as the journal and the messages write it.
std::string_view terminal_report_kind_name(TerminalReportKind kind);

// A terminal's own report. The field names are the keys the till journals it under.
struct TerminalReport {
    std::vector<std::string> print_lines;
    std::string site;
    std::string session;
    std::string terminal_timestamp;
    std::vector<nets_ecr::IssuerTotals> issuers;
    std::optional<std::string> info;

    bool operator==(const TerminalReport&) const = default;
};

// The one card terminal of the till, called on the till thread only; every
// call blocks until the terminal has an outcome. Errors are texts for the operator.
class CardPaymentProcessor {
  public:
    // What a terminal without report functions answers; the sale engine
    // recognises it and stays silent.
    static constexpr std::string_view kNoReports = "kortterminalen stöder inga rapportfunktioner";

    virtual ~CardPaymentProcessor() = default;

    virtual base::Result<CardAuthorization, std::string> charge(std::int64_t amount_minor) = 0;
    // Reverses the purchase that `reference` names (how is the link's business).
    virtual base::Result<void, std::string> void_(const std::string& reference) = 0;
    // Unless a link has reports: kNoReports.
    virtual base::Result<TerminalReport, std::string> terminal_report(TerminalReportKind kind);
    // Unless a link closes its day: succeeds at once.
    virtual base::Result<void, std::string> day_end();
    // The terminal kind the journal names with a card charge, such as "Nets";
    // empty for a till without a terminal, which charges nothing.
    virtual std::string terminal_name() const { return "kortterminal"; }
    // What the terminal says of its latest purchase, for a charge a stop cut
    // short; unless the link's protocol can ask: kNoLastPurchase.
    static constexpr std::string_view kNoLastPurchase = "kortterminalen kan inte visa sitt senaste köp";
    virtual base::Result<std::string, std::string> last_purchase();
};

// The processor of a till without a card terminal: it charges nothing. Its
// refusal reaches the operator's display, so it is said in Swedish.
class NotConfiguredProcessor final : public CardPaymentProcessor {
  public:
    static constexpr std::string_view kError = "ingen kortterminal är inställd (config/card_payment.json)";

    NotConfiguredProcessor() = default;
    // A terminal was configured but could not be set up: every call says why,
    // so that the operator is not told that none was configured.
    explicit NotConfiguredProcessor(std::string why_off);

    base::Result<CardAuthorization, std::string> charge(std::int64_t amount_minor) override;
    base::Result<void, std::string> void_(const std::string& reference) override;
    std::string terminal_name() const override { return {}; }

  private:
    std::string error_ = std::string(kError);
};

}  // namespace tovarn::card_payment
