#include "src/journal_damage.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/utf8.hpp"
#include "src/journal.hpp"
#include "src/journal_fields.hpp"

namespace tovarn::journal_damage {
namespace {

// How the journal begins each line it writes.
constexpr std::string_view kLineStart = "{\"event_id\":";

// Whether a line could be one the journal began to write when the till stopped.
bool begins_as_written(std::string_view line) {
    return line.starts_with(kLineStart) || kLineStart.starts_with(line);
}

}  // namespace

std::vector<std::size_t> unreadable_lines(std::string_view bytes) {
    journal_fields::LineReader reader;
    std::vector<std::size_t> unreadable;
    std::vector<std::size_t> run;  // the unreadable lines since the last readable one
    bool run_begins_as_written = true;
    std::int64_t last_id = 0;  // of the last readable line
    std::size_t number = 0;
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        const std::string_view line = base::utf8::trim(bytes.substr(0, end));
        bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
        ++number;
        if (line.empty()) continue;
        const journal_fields::Fields* fields = reader.read(line);
        if (fields == nullptr) {
            run.push_back(number);
            run_begins_as_written = run_begins_as_written && begins_as_written(line);
            continue;
        }
        const auto id = journal_fields::integer(*fields, "event_id");
        if (!id) continue;
        // The line after a cut one is written with the id the cut one had;
        // an id left out went with a line that held it.
        if (!run.empty() && *id > last_id + 1) unreadable.insert(unreadable.end(), run.begin(), run.end());
        run.clear();
        run_begins_as_written = true;
        last_id = *id;
    }
    if (!run_begins_as_written) unreadable.insert(unreadable.end(), run.begin(), run.end());
    return unreadable;
}

std::vector<std::int64_t> missing_periods(const std::filesystem::path& journal_dir,
                                          std::int64_t open_period) {
    std::vector<std::int64_t> present;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(journal_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto period = journal::period_of_file_name(name);
        if (period && *period < open_period && name == journal::period_file_name(*period))
            present.push_back(*period);
    }
    std::sort(present.begin(), present.end());
    present.push_back(open_period);
    std::vector<std::int64_t> missing;
    for (std::size_t i = 0; i + 1 < present.size(); ++i) {
        const std::int64_t period = present[i];
        const std::int64_t next_present = present[i + 1];
        if (next_present == period + 1) continue;
        // The Z report that closed the period names the period after it.
        std::int64_t next = period + 1;
        if (const auto z = journal::closing_z_report(journal_dir, period + 1)) {
            const auto number = z->find("z_report_sequence_number");
            if (number != z->end() && number->is_number_integer() && number->get<std::int64_t>() >= period &&
                number->get<std::int64_t>() < next_present)
                next = number->get<std::int64_t>() + 1;
        }
        for (std::int64_t gone = next; gone < next_present; ++gone) missing.push_back(gone);
    }
    return missing;
}

Damage find(const std::filesystem::path& journal_dir, std::int64_t open_period,
            std::string_view open_period_bytes) {
    Damage damage;
    damage.open_period_file = journal_dir / journal::period_file_name(open_period);
    damage.unreadable_lines = unreadable_lines(open_period_bytes);
    for (const std::int64_t period : missing_periods(journal_dir, open_period))
        damage.missing_files.push_back(journal_dir / journal::period_file_name(period));
    return damage;
}

std::optional<std::string> refusal(const Damage& damage) {
    if (damage.unreadable_lines.empty() && damage.missing_files.empty()) return std::nullopt;
    std::string message = "Journalen kan inte läsas hel:\n";
    for (const auto& file : damage.missing_files)
        message += fmt::format("  Journalfilen {} saknas.\n", file.string());
    for (const std::size_t line : damage.unreadable_lines) {
        message +=
            fmt::format("  Journalfilen {} rad {} kan inte läsas.\n", damage.open_period_file.string(), line);
    }
    message +=
        "Kassan startas inte, så att ingen försäljning och ingen X- eller Z-rapport görs på en journal som "
        "saknar "
        "det som stod där: lägg tillbaka journalfilerna från säkerhetskopian och starta kassan igen.";
    return message;
}

}  // namespace tovarn::journal_damage
