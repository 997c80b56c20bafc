// Handing out the paid receipt on paper: printed first, journaled as paper
// only once the printer took it.

#include <utility>

#include <fmt/format.h>

#include "src/receipt_layout/kvitto.hpp"
#include "src/till.hpp"

namespace tovarn::till {

std::optional<TillResult> Till::resolve_receipt_print_via_receipt_key() {
    if (!pending_receipt_print) return std::nullopt;
    const auto& waiting = *pending_receipt_print;

    const char* not_printed = nullptr;
    if (!receipt_printer) {
        not_printed = "ingen kvittoskrivare är ansluten";
    } else if (!receipt_printer(receipt_layout::kvitto::build_receipt_layout_with_logo(
                   waiting.receipt, waiting.payment, company_info, receipt_logo))) {
        not_printed = "skrivaren tog inte emot kvittot";
    }
    if (not_printed != nullptr) {
        // The customer has no paper yet: the receipt keeps waiting, and
        // nothing says in the journal that it was handed out.
        TillResult result;
        result.message = fmt::format("Kvittot kunde inte skrivas ut: {}", not_printed);
        result.awaiting_decision = true;
        return result;
    }

    const PendingReceiptPrint handed_out = std::move(*pending_receipt_print);
    pending_receipt_print.reset();
    receipt_sink::print_receipt(handed_out.receipt, handed_out.payment, company_info);
    log_receipt_distribution(std::nullopt);
    receipt = receipt::Receipt{};
    TillResult result;
    result.receipt_distribution.kind = ReceiptDistribution::Kind::Paper;
    return result;
}

}  // namespace tovarn::till
