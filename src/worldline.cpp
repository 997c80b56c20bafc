#include "src/worldline.hpp"

#include <array>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/src/quoted.hpp"
#include "src/cleancash_client.hpp"

namespace tovarn::worldline {
namespace {

using card_payment::CardAuthorization;
using Json = nlohmann::json;

constexpr std::string_view kOutcomeUnknown = " - köpets utfall är OKÄNT, kontrollera terminalen";

// The member of an object, else nothing.
const Json* member(const Json* value, std::string_view key) {
    if (value == nullptr || !value->is_object()) return nullptr;
    const auto found = value->find(key);
    return found != value->end() ? &*found : nullptr;
}

// The member's text when it is a string, else nothing.
const std::string* text_at(const Json& answer, std::string_view key) {
    const Json* found = member(&answer, key);
    return found != nullptr && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// The lines of a receipt text: split at line feeds, a carriage return before
// one dropped, no empty line after a final line feed.
std::vector<std::string> receipt_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

// The final answer of the operation the terminal lost: its latest one, if ours.
base::Result<Json, std::string> latest_if_ours(samport::SamportClient& client, std::string_view operation,
                                               std::string_view operation_id) {
    auto latest = client.call("GET", fmt::format("/{}/latest", operation), std::nullopt);
    if (!latest) return base::fail(std::move(latest).error());
    Json answer = latest->json();
    const std::string* custom_data = text_at(answer, "customData");
    if (latest->status == 200 && custom_data != nullptr && *custom_data == operation_id) return answer;
    return base::fail(std::string(
        "kortterminalen har tappat köpet (omstart?) och det senaste köpet är inte vårt - utfallet är OKÄNT, "
        "kontrollera terminalen"));
}

}  // namespace

Timing Timing::system() {
    return Timing{
        [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
        [] { return std::chrono::steady_clock::now(); },
        [] { return std::chrono::system_clock::now(); },
    };
}

std::string describe(std::string_view description) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTexts{{
        {"Aborted", "avbrutet"},
        {"CardError", "kortfel"},
        {"UserCancel", "kunden avbröt"},
        {"UserTimeout", "tiden gick ut"},
        {"HostRefusal", "banken nekade"},
        {"AmountTooHigh", "beloppet är för högt"},
        {"CardNotSupported", "kortet stöds inte"},
        {"NoMorePinAttempts", "för många PIN-försök"},
        {"CommunicationError", "kommunikationsfel"},
    }};
    for (const auto& [code, text] : kTexts) {
        if (code == description) return std::string(text);
    }
    return std::string(description);
}

base::Result<CardAuthorization, std::string> payment_result(const Json& answer) {
    const std::string* outcome = text_at(answer, "transactionOutcome");
    const std::string* description = text_at(answer, "outcomeDescription");
    const std::string shown = describe(description != nullptr ? *description : "None");
    const std::string outcome_text = outcome != nullptr ? *outcome : "";
    if (outcome_text == "Approved") {
        CardAuthorization approved;
        if (const std::string* number = text_at(answer, "receiptNumber")) approved.reference = *number;
        if (const Json* customer = member(member(&answer, "receipt"), "customer")) {
            if (const std::string* plain = text_at(*customer, "plain")) approved.receipt_lines = receipt_lines(*plain);
        }
        return approved;
    }
    if (outcome_text == "Declined") return base::fail(fmt::format("kortköpet nekades ({})", shown));
    if (outcome_text == "Cancelled") return base::fail(fmt::format("kortköpet avbröts ({})", shown));
    return base::fail(fmt::format("oväntat svar från kortterminalen: {}", base::quoted(outcome_text)));
}

base::Result<Json, std::string> run_async(samport::SamportClient& client, std::string_view operation,
                                          std::string_view operation_id, const nlohmann::ordered_json& body,
                                          const Timing& timing) {
    auto started = client.call("POST", fmt::format("/{}Async", operation), body);
    if (!started) return base::fail(std::move(started).error());
    if (started->status != 200) {
        return base::fail(fmt::format("kortterminalen startade inte ({}): {}", started->status,
                                      samport::error_text(started->body)));
    }
    const auto deadline = timing.monotonic() + kOperationDeadline;
    const std::string status_path = fmt::format("/{}Async/{}/status", operation, operation_id);
    int errors_in_a_row = 0;
    while (true) {
        timing.sleep(kPollInterval);
        auto polled = client.call("GET", status_path, std::nullopt);
        if (!polled) {
            // The purchase may go on without us: after ten failures the outcome is open.
            if (++errors_in_a_row == 10) return base::fail(polled.error() + std::string(kOutcomeUnknown));
        } else if (polled->status == 204) {
            errors_in_a_row = 0;
        } else if (polled->status == 200) {
            return polled->json();
        } else if (polled->status == 404) {
            return latest_if_ours(client, operation, operation_id);
        } else {
            return base::fail(fmt::format("oväntat svar från kortterminalen ({}): {}", polled->status,
                                          samport::error_text(polled->body)));
        }
        if (timing.monotonic() > deadline) {
            return base::fail("kortterminalen svarade inte i tid" + std::string(kOutcomeUnknown));
        }
    }
}

WorldlineProcessor::WorldlineProcessor(samport::SamportClient client, Timing timing, std::uint32_t sequence)
    : client_(std::move(client)), timing_(std::move(timing)), sequence_(sequence) {}

std::string WorldlineProcessor::next_operation_id() {
    ++sequence_;  // wraps to 0 after 0xFFFFFFFF
    const auto since_1970 = timing_.wall().time_since_epoch();
    const auto nanoseconds = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count());
    return fmt::format("ecr-{:x}-{:x}", nanoseconds, sequence_);
}

base::Result<CardAuthorization, std::string> WorldlineProcessor::charge(std::int64_t amount_minor) {
    if (amount_minor <= 0) return base::fail(std::string("kortköp kräver ett belopp större än noll"));
    const std::string id = next_operation_id();
    const nlohmann::ordered_json body = {
        {"operationId", id},
        {"amounts", {{"base", amount_minor}, {"currencySymbol", "SEK"}}},
        {"customData", id},
        {"printReceipt", false},
        {"receiptWidth", 42},
    };
    auto answer = run_async(client_, "Payments", id, body, timing_);
    if (!answer) return base::fail(std::move(answer).error());
    return payment_result(*answer);
}

base::Result<std::string, std::string> WorldlineProcessor::last_purchase() {
    auto latest = client_.call("GET", "/Payments/latest", std::nullopt);
    if (!latest) return base::fail(std::move(latest).error());
    if (latest->status != 200) {
        return base::fail(fmt::format("oväntat svar från kortterminalen ({}): {}", latest->status,
                                      samport::error_text(latest->body)));
    }
    const Json answer = latest->json();
    const auto result = payment_result(answer);
    if (!result) return result.error();
    std::string said = "godkänt";
    if (const Json* base = member(member(&answer, "amounts"), "base"); base != nullptr && base->is_number_integer())
        said += " " + cleancash_client::amount_text(base->get<std::int64_t>());
    if (!result->reference.empty()) said += ", kvitto " + result->reference;
    return said;
}

base::Result<void, std::string> WorldlineProcessor::void_(const std::string& reference) {
    if (reference.empty()) return base::fail(std::string("kan inte annullera: kvittonummer saknas"));
    const std::string id = next_operation_id();
    const nlohmann::ordered_json body = {
        {"operationId", id}, {"receiptNumber", reference}, {"customData", id},
        {"printReceipt", false}, {"receiptWidth", 42},
    };
    auto answer = run_async(client_, "Reversals", id, body, timing_);
    if (!answer) return base::fail(std::move(answer).error());
    if (const std::string* outcome = text_at(*answer, "transactionOutcome"); outcome && *outcome == "Approved") {
        return {};
    }
    const std::string* description = text_at(*answer, "outcomeDescription");
    return base::fail(
        fmt::format("annulleringen gick inte igenom ({})", describe(description != nullptr ? *description : "okänt")));
}

base::Result<std::unique_ptr<card_payment::CardPaymentProcessor>, std::string> processor(
    const samport::SamportConfig& config) {
    auto client = samport::SamportClient::new_(config);
    if (!client) return base::fail(std::move(client).error());
    return std::unique_ptr<card_payment::CardPaymentProcessor>(
        std::make_unique<WorldlineProcessor>(std::move(client).value()));
}

}  // namespace tovarn::worldline
