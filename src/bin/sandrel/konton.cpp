#include "src/bin/sandrel/konton.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/src/config_file.hpp"
#include "base/src/file_io.hpp"
#include "base/src/json_plain.hpp"
#include "base/src/json_strict.hpp"
#include "src/bin/sandrel/body_bounds.hpp"
#include "src/bin/sandrel/editor_lock.hpp"
#include "src/chart_of_accounts.hpp"

namespace sandrel::konton {
namespace {

namespace http_util = tovarn::http_util;
using Json = nlohmann::ordered_json;
using tovarn::chart_of_accounts::ChartOfAccounts;

constexpr std::string_view kNoZReport = "Ingen Z-rapport hittades att förhandsvisa";

// The chart in force, the default one written first when there is none; the
// lock keeps that first write from racing a save.
std::optional<ChartOfAccounts> chart_or_answer(int fd, const tovarn::data_paths::DataPaths& paths) {
    std::lock_guard lock(editor_lock);
    auto chart = ChartOfAccounts::load_or_create(paths.chart_of_accounts_path);
    if (!chart) {
        http_util::write_error(fd, 500, chart.error().message);
        return std::nullopt;
    }
    return std::move(*chart);
}

// The period files, newest first (their names carry the period number in six digits).
std::vector<std::filesystem::path> journal_files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (is_journal_file(it->path())) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end(), std::greater<>());
    return files;
}

// The last line of the file that is a Z report. Lines that are not JSON (a
// line the till is still writing among them) are passed over.
std::optional<Json> last_z_report_in(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->ends_with('\r')) line->remove_suffix(1);
        const auto parsed = base::json::parse(*line);
        if (!parsed) continue;
        Json event = base::json::to_plain(*parsed);
        const auto type = event.is_object() ? event.find("event_type") : event.end();
        if (type != event.end() && *type == "Z_REPORT") return event;
    }
    return std::nullopt;
}

// The latest Z report of the journal; a newest file that cannot be read ends
// the search, as older ones cannot hold anything later.
std::optional<Json> latest_z_report(const std::filesystem::path& journal_dir) {
    for (const auto& file : journal_files(journal_dir)) {
        const auto text = base::read_file(file);
        if (!text) return std::nullopt;
        if (auto found = last_z_report_in(*text)) return found;
    }
    return std::nullopt;
}

Json preview_answer(const tovarn::bookkeeping::Voucher& voucher) {
    Json lines = Json::array();
    for (const auto& line : voucher.lines) lines.push_back(voucher_line_to_json(line));
    return Json{{"available", true},
                {"series", voucher.series},
                {"number", voucher.number},
                {"date", voucher.date},
                {"text", voucher.text},
                {"imbalance_minor", voucher.imbalance_minor},
                {"total_debit_minor", voucher.total_debit_minor()},
                {"total_credit_minor", voucher.total_credit_minor()},
                {"lines", std::move(lines)}};
}

Json not_available(std::string_view message) { return Json{{"available", false}, {"message", message}}; }

void get_accounts(int fd, const tovarn::data_paths::DataPaths& paths) {
    const auto chart = chart_or_answer(fd, paths);
    if (chart) http_util::write_json(fd, chart->to_json());
}

void post_accounts(int fd, http_util::BufferedReader& reader, const http_util::RequestHead& head,
                   const tovarn::data_paths::DataPaths& paths) {
    const auto body = http_util::read_json_body(reader, head.content_length, body_bounds::kRoutes.chart_of_accounts);
    if (!body) return http_util::write_error(fd, body.error().status, body.error().message);
    // A null or a list reads as an empty chart: every account gone, bookkeeping off.
    if (!body->is_object()) return http_util::write_error(fd, 400, "kontoplanen måste vara ett JSON-objekt");
    const auto chart = ChartOfAccounts::from_json_str(base::compact_json(*body));
    if (!chart) return http_util::write_error(fd, 400, chart.error().message);
    std::lock_guard lock(editor_lock);
    const auto saved = chart->save(paths.chart_of_accounts_path);
    if (!saved) return http_util::write_error(fd, 500, saved.error().message);
    http_util::write_json(fd, chart->to_json());
}

void get_preview(int fd, const tovarn::data_paths::DataPaths& paths) {
    const auto chart = chart_or_answer(fd, paths);
    if (!chart) return;
    const auto line = latest_z_report(paths.journal_dir);
    if (!line) return http_util::write_json(fd, not_available(kNoZReport));
    const auto voucher = tovarn::bookkeeping::build_voucher(tovarn::bookkeeping::voucher_figures_from_journal(*line), *chart);
    if (!voucher) return http_util::write_json(fd, not_available(voucher.error()));
    http_util::write_json(fd, preview_answer(*voucher));
}

}  // namespace

bool is_journal_file(const std::filesystem::path& path) { return path.extension() == ".ndjson"; }

Json voucher_line_to_json(const tovarn::bookkeeping::VoucherLine& line) {
    return Json{{"account", line.account},
                {"debit_minor", line.debit_minor},
                {"credit_minor", line.credit_minor},
                {"text", line.text}};
}

bool route(const tovarn::tcp::Socket& connection, http_util::BufferedReader& reader,
           const http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths) {
    const int fd = connection.fd();
    if (head.method == "GET" && head.path == "/accounts") {
        get_accounts(fd, paths);
    } else if (head.method == "POST" && head.path == "/accounts") {
        post_accounts(fd, reader, head, paths);
    } else if (head.method == "GET" && head.path == "/accounts/preview") {
        get_preview(fd, paths);
    } else {
        return false;
    }
    return true;
}

}  // namespace sandrel::konton
