#pragma once

#include <cstdint>
#include <filesystem>
#include <set>

// What the till's open period has sold, read from its journal file: the
// setup program keeps a group that a Z report still has to show.
namespace sandrel::period_sales {

struct OpenPeriodGroups {
    std::int64_t period = 0;            // the Z number the open period's report will get
    std::set<std::int32_t> groups;      // the product groups of its sale lines
};

// The open period is the newest journal file, unless a Z report closed it;
// a new period, not yet written to, has sold nothing.
OpenPeriodGroups groups_sold_in_open_period(const std::filesystem::path& journal_dir);

}  // namespace sandrel::period_sales
