#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "src/journal.hpp"

namespace testing_support {

// A sale line whose journal line is about `line_size` bytes long (300 is a
// typical line; receipt layouts run to many kilobytes).
inline tovarn::journal::JournalEvent line_added_event(std::size_t line_size = 300, char fill = 'x') {
    tovarn::journal::JournalEvent event;
    event.event_type = tovarn::journal::JournalEventType::LineAdded;
    event.data["product_group_number"] = 3;
    event.data["amount_minor"] = 2990;
    event.data["vat_rate"] = 0.25;
    event.data["is_service"] = false;
    event.data["sku"] = "7310865004703";
    event.data["barcode"] = "7310865004703";
    const std::size_t fixed =
        event.with_id(1).to_json_line().size() + std::string("\"product_group_name\":\"\",").size();
    event.data["product_group_name"] = std::string(line_size > fixed ? line_size - fixed : 1, fill);
    return event;
}

inline tovarn::journal::JournalEvent z_report_event(std::int64_t sequence_number) {
    tovarn::journal::JournalEvent event;
    event.event_type = tovarn::journal::JournalEventType::ZReport;
    event.data["z_report_sequence_number"] = sequence_number;
    return event;
}

}  // namespace testing_support
