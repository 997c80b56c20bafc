#include "src/journal_gap.hpp"

#include <fmt/format.h>

namespace tovarn::journal_gap {

std::optional<std::string> behind_counters(const StartReading& reading) {
    const std::int64_t last_issued = reading.next_receipt_number - 1;
    if (last_issued <= reading.highest_journaled) return std::nullopt;
    const std::int64_t missing = last_issued - reading.highest_journaled;
    const bool stopped_before_payment = missing == 1 && reading.period_file_exists && reading.receipt_open;
    const bool unit_may_have_signed = reading.unit_chain_length && *reading.unit_chain_length >= last_issued;
    if (stopped_before_payment && !unit_may_have_signed) return std::nullopt;

    const std::int64_t first = reading.highest_journaled + 1;
    const std::string numbers = first == last_issued ? fmt::format("kvittonummer {}", first)
                                                     : fmt::format("kvittonummer {} till {}", first, last_issued);
    const std::string file = reading.period_file_exists
                                 ? fmt::format("Journalfilen {} saknar de kvittona.", reading.period_file.string())
                                 : fmt::format("Journalfilen {} för den öppna perioden saknas.",
                                               reading.period_file.string());
    const std::string signed_by_unit =
        stopped_before_payment
            ? fmt::format("Kontrollenheten har signerat {} kvitton, så kvittonummer {} kan vara betalt och "
                          "registrerat; det öppna kvittots rader säljs inte igen. ",
                          *reading.unit_chain_length, last_issued)
            : std::string();
    return fmt::format(
        "Journalen ligger efter counters.db: {} är utlämnade men står inte i journalen. {}{} Kassan startas "
        "inte, så att ingen försäljning och ingen X- eller Z-rapport görs utan dem: lägg tillbaka journalfilen "
        "från säkerhetskopian och starta kassan igen.",
        numbers, signed_by_unit, file);
}

}  // namespace tovarn::journal_gap
