#include "src/card_payment.hpp"

namespace tovarn::card_payment {

std::string_view terminal_report_kind_name(TerminalReportKind kind) {
    switch (kind) {
        case TerminalReportKind::X:
            return "X";
        case TerminalReportKind::Z:
            return "Z";
        case TerminalReportKind::RECONCILIATION:
            return "RECONCILIATION";
    }
    return "RECONCILIATION";
}

base::Result<TerminalReport, std::string> CardPaymentProcessor::terminal_report(TerminalReportKind /*kind*/) {
    return base::fail(std::string(kNoReports));
}

base::Result<void, std::string> CardPaymentProcessor::day_end() {
    return {};
}

base::Result<std::string, std::string> CardPaymentProcessor::last_purchase() {
    return base::fail(std::string(kNoLastPurchase));
}

NotConfiguredProcessor::NotConfiguredProcessor(std::string why_off)
    : error_("kortbetalning är avstängd: " + std::move(why_off)) {}

base::Result<CardAuthorization, std::string> NotConfiguredProcessor::charge(std::int64_t /*amount_minor*/) {
    return base::fail(error_);
}

base::Result<void, std::string> NotConfiguredProcessor::void_(const std::string& /*reference*/) {
    return base::fail(error_);
}

}  // namespace tovarn::card_payment
