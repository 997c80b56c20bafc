#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "src/bookkeeping.hpp"
#include "src/data_paths.hpp"
#include "src/http_util.hpp"
#include "src/report.hpp"
#include "src/tcp.hpp"

// The chart of accounts page: the chart read and replaced whole, and the
// voucher the current chart makes of the latest Z report in the journal, so
// that a change can be judged before the next day is closed.
namespace sandrel::konton {

// Claims GET and POST /accounts and GET /accounts/preview, compared whole
// (a query makes the path another one).
bool route(const tovarn::tcp::Socket& connection, tovarn::http_util::BufferedReader& reader,
           const tovarn::http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths);

// Whether the journal folder's entry is a period file: its extension is
// ".ndjson", case and all.
bool is_journal_file(const std::filesystem::path& path);

using tovarn::bookkeeping::sales_row_from_json;

// {"account", "debit_minor", "credit_minor", "text"}.
nlohmann::ordered_json voucher_line_to_json(const tovarn::bookkeeping::VoucherLine& line);

}  // namespace sandrel::konton
