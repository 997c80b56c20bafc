// Handing out the paid receipt. Paper is journaled only once a printer took
// the receipt; a receipt no printer took leaves the till as an electronic
// hand-out, its text on standard output.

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
    // A printer that is there but failed may come back: the receipt keeps
    // waiting for the receipt key, unless the till hands every receipt out
    // at once.
    if (not_printed != nullptr && receipt_printer && !legacy_auto_paper) {
        TillResult result;
        result.message = fmt::format("Kvittot kunde inte skrivas ut: {}", not_printed);
        result.awaiting_decision = true;
        return result;
    }

    const PendingReceiptPrint handed_out = std::move(*pending_receipt_print);
    pending_receipt_print.reset();
    receipt_sink::print_receipt(handed_out.receipt, handed_out.payment, company_info);
    TillResult result;
    if (not_printed == nullptr) {
        log_receipt_distribution(std::nullopt);
        result.receipt_distribution.kind = ReceiptDistribution::Kind::Paper;
    } else {
        log_receipt_distribution(std::string(kGreenBin));
        result.receipt_distribution = {ReceiptDistribution::Kind::Electronic, std::string(kGreenBin)};
        result.message =
            fmt::format("Kvittot kunde inte skrivas ut: {} - kvittot lämnades ut elektroniskt", not_printed);
    }
    receipt = receipt::Receipt{};
    return result;
}

}  // namespace tovarn::till
