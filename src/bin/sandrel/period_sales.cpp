#include "src/bin/sandrel/period_sales.hpp"

#include <limits>

#include "src/journal.hpp"
#include "src/journal_fields.hpp"

namespace sandrel::period_sales {

namespace journal = tovarn::journal;
namespace fields = tovarn::journal_fields;

OpenPeriodGroups groups_sold_in_open_period(const std::filesystem::path& journal_dir) {
    // With no Z number to hold it to, the newest file is the open period
    // when it holds no Z report, as the till's start-up finds it.
    const journal::OpenPeriod open = journal::open_period(journal_dir, std::numeric_limits<std::int64_t>::max());
    OpenPeriodGroups sold;
    if (!open.file) return sold;
    sold.period = open.number;
    fields::LineReader reader;
    for (const journal::PeriodLine& at : open.file->lines) {
        if (at.event_type && *at.event_type != journal::JournalEventType::LineAdded) continue;
        const fields::Fields* line = reader.read(open.file->line(at));
        if (line == nullptr || fields::text_view(*line, "event_type") != "LINE_ADDED") continue;
        sold.groups.insert(fields::read_line_added(*line).line.product_group_number);
    }
    return sold;
}

}  // namespace sandrel::period_sales
