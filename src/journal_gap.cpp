#include "src/journal_gap.hpp"

#include <fmt/format.h>

#include "src/cleancash_client.hpp"
#include "src/journal_fields.hpp"

namespace tovarn::journal_gap {

using journal::JournalEventType;

bool UnitCountAccounted::counts(JournalEventType type) {
    return type == JournalEventType::ControlUnitIdentity || type == JournalEventType::ControlUnitVerification ||
           type == JournalEventType::ReceiptCopy;
}

void UnitCountAccounted::event(JournalEventType type, const journal_fields::Fields& e) {
    using journal_fields::boolean;
    using journal_fields::integer;
    using journal_fields::text_view;
    if (!counts(type)) return;
    const auto count = integer(e, "unit_count");
    if (type == JournalEventType::ControlUnitIdentity) {
        if (count && *count >= 0) most_ = *count;
        return;
    }
    if (boolean(e, "success") == true) {
        if (count && *count >= 0) {
            most_ = *count + 1;
        } else if (most_) {
            *most_ += 1;
        }
        return;
    }
    // A failed try that may have reached the unit may have been signed;
    // a charge that could not be voided is no try at all.
    const std::string_view error = text_view(e, "error").value_or("");
    if (most_ && !error.starts_with(journal::kUnvoidedCharge) && cleancash_client::receipt_may_have_reached_unit(error))
        *most_ += 1;
}

std::optional<std::string> behind_counters(const StartReading& reading) {
    const std::int64_t last_issued = reading.next_receipt_number - 1;
    if (last_issued <= reading.highest_journaled) return std::nullopt;
    const std::int64_t missing = last_issued - reading.highest_journaled;
    const bool stopped_before_payment = missing == 1 && reading.period_file_exists && reading.receipt_open;
    const bool unit_signed_more = reading.unit_count && reading.unit_count_accounted &&
                                  *reading.unit_count > *reading.unit_count_accounted;
    if (stopped_before_payment && !unit_signed_more) return std::nullopt;

    const std::int64_t first = reading.highest_journaled + 1;
    const std::string numbers = first == last_issued ? fmt::format("kvittonummer {}", first)
                                                     : fmt::format("kvittonummer {} till {}", first, last_issued);
    const std::string file = reading.period_file_exists
                                 ? fmt::format("Journalfilen {} saknar de kvittona.", reading.period_file.string())
                                 : fmt::format("Journalfilen {} för den öppna perioden saknas.",
                                               reading.period_file.string());
    const std::string signed_by_unit =
        stopped_before_payment
            ? fmt::format("Kontrollenheten har signerat {} kvitton men journalen visar högst {}, så "
                          "kvittonummer {} kan vara betalt och registrerat; det öppna kvittots rader säljs inte "
                          "igen. ",
                          *reading.unit_count, *reading.unit_count_accounted, last_issued)
            : std::string();
    return fmt::format(
        "Journalen ligger efter counters.db: {} är utlämnade men står inte i journalen. {}{} Kassan startas "
        "inte, så att ingen försäljning och ingen X- eller Z-rapport görs utan dem: lägg tillbaka journalfilen "
        "från säkerhetskopian och starta kassan igen.",
        numbers, signed_by_unit, file);
}

}  // namespace tovarn::journal_gap
