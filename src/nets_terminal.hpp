#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/src/result.hpp"
#include "src/card_payment.hpp"
#include "src/nets_ecr.hpp"

namespace tovarn::nets_terminal {

// What a finished dialogue with the terminal brought: its result and the
// receipt and report data that came before it.
struct DialogueOutcome {
    nets_ecr::LocalModeResult result;
    std::vector<std::string> receipt_lines;  // the first print text: the customer's receipt
    std::vector<nets_ecr::IssuerTotals> issuer_totals;
    std::optional<nets_ecr::ReportHeader> report_header;
    std::optional<std::string> info;

    bool operator==(const DialogueOutcome&) const = default;
};

// What the link's reading thread tells the caller that waits for a dialogue.
struct ResetTimer {};
struct Disconnected {};
struct Outcome {
    DialogueOutcome outcome;
};
using SessionEvent = std::variant<ResetTimer, Disconnected, Outcome>;

// What every request answers while no terminal is connected.
inline constexpr std::string_view kNotConnectedText = "kortterminalen är inte ansluten";

enum class AdminKind : std::uint8_t { Reconciliation, XReport, ZReport };

// "Reconciliation", "XReport" or "ZReport", as the log writes it.
std::string_view admin_kind_name(AdminKind kind);

// How long the link waits; the defaults are the shop's, tests shorten them.
struct LinkTimings {
    // How long a dialogue may stay silent before the till gives up on it.
    std::chrono::milliseconds result_wait = std::chrono::seconds(120);
    // How long a new connection has to send its first frame before it is
    // dropped as not the terminal.
    std::chrono::milliseconds first_frame_wait = std::chrono::seconds(10);
    // TCP keep-alive on the terminal's connection, so a dead terminal ends it.
    std::chrono::seconds keepalive_idle{15};
    std::chrono::seconds keepalive_interval{5};
    int keepalive_count = 3;
};

// The TCP link to a Nets card terminal, which connects to the till and keeps
// its connection open. Copies share one link; the link is the canceller of a
// Nets purchase.
class TerminalLink : public card_payment::CardPaymentCanceller {
  public:
    // Listens on `listen` for the terminal; `display_columns` is the width of
    // its display line; `display` shows the terminal's texts to the operator.
    static base::Result<TerminalLink, std::string> start(const std::string& listen,
                                                         std::uint32_t display_columns,
                                                         card_payment::DisplayCallback display,
                                                         LinkTimings timings = {});

    // Closes the listener and the connection and waits for the reading
    // thread to end. A till never stops its link; tests do.
    void stop();

    bool is_connected() const;
    // The port the link listens on (for a link started on port 0).
    std::uint16_t port() const;

    // Writes one message in its frame.
    base::Result<void, std::string> send(std::string_view message);
    base::Result<DialogueOutcome, std::string> purchase(std::int64_t amount_minor);
    base::Result<DialogueOutcome, std::string> administration(AdminKind kind);
    // Reverses the last purchase and waits for the terminal's answer.
    base::Result<DialogueOutcome, std::string> reversal();
    // Waits for the outcome of the dialogue just requested.
    base::Result<DialogueOutcome, std::string> await_result();

    base::Result<bool, std::string> cancel_running() override;
    std::string terminal_name() const override;

    struct State;

  private:
    explicit TerminalLink(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // Sends the request after dropping events of earlier dialogues, and waits.
    base::Result<DialogueOutcome, std::string> request(std::string_view message);

    std::shared_ptr<State> state_;
};

}  // namespace tovarn::nets_terminal

namespace tovarn::card_payment {

// The card processor of the provider "nets": every operation is a dialogue
// with the connected terminal.
class NetsProcessor final : public CardPaymentProcessor {
  public:
    std::string terminal_name() const override { return "Nets"; }
    explicit NetsProcessor(nets_terminal::TerminalLink link);

    base::Result<CardAuthorization, std::string> charge(std::int64_t amount_minor) override;
    base::Result<void, std::string> void_(const std::string& reference) override;
    base::Result<TerminalReport, std::string> terminal_report(TerminalReportKind kind) override;

  private:
    nets_terminal::TerminalLink link_;
};

// The started link as the till's card processor.
std::unique_ptr<CardPaymentProcessor> nets_processor(nets_terminal::TerminalLink link);

}  // namespace tovarn::card_payment
