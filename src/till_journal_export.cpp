// The service function that writes the whole journal as the tax agency's
// XML export into the journal folder.

#include <fmt/format.h>

#include "src/skvfs_xml_export.hpp"
#include "src/till.hpp"

namespace tovarn::till {

base::Result<std::filesystem::path, std::string> Till::skvfs_export_all() {
    namespace skvfs = skvfs_xml_export;
    const auto& dir = journal.journal_dir();
    const std::int64_t open = journal.period_number();
    // A period a Z report opened has no file until its first line.
    const bool open_has_file =
        journal.next_event_id() > 1 || std::filesystem::exists(dir / journal::period_file_name(open));
    const std::int64_t last = open_has_file ? open : open - 1;
    auto manufacturing_id = skvfs::find_latest_manufacturing_id(dir, 1, last);
    if (!manufacturing_id) {
        // The identity may be in a file that is gone: that is the fault to name.
        if (auto files = skvfs::check_period_files(dir, 1, last); !files) return base::fail(std::move(files).error());
        return base::fail(std::string(
            "No CONTROL_UNIT_IDENTITY event found in the journal - the kontrollenhet's own tillverkningsnummer "
            "(CCSP IQ/IR) is required for a valid SKVFS export; a startup identity check must succeed at least "
            "once first"));
    }
    const auto context = skvfs::ExportContext::from_config(
        till_config, company_info, control_unit ? control_unit->model : std::string(),
        control_unit ? control_unit->version : std::string(),
        control_unit ? control_unit->serial_number : std::string(), std::move(*manufacturing_id));
    const auto now = journal.now();
    const std::string at = journal::local_time_text(now);
    const skvfs::ExportTimes times{"2010-01-01T00:00:00", at, at};
    return skvfs::export_skvfs_xml_to_file(
        dir, 1, last, context, times,
        dir / fmt::format("skvfs_export_{}.xml", journal::local_time_text(now, "%Y%m%d%H%M%S")));
}

}  // namespace tovarn::till
