#include "src/journal_damage.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/src/utf8.hpp"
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

std::size_t LostLineFinder::number_of(std::size_t place) {
    // Counted only as far as a fault is found: most files have none.
    number_ +=
        static_cast<std::size_t>(std::count(bytes_.begin() + static_cast<std::ptrdiff_t>(counted_),
                                            bytes_.begin() + static_cast<std::ptrdiff_t>(place), '\n'));
    counted_ = place;
    return number_;
}

void LostLineFinder::readable(const journal::PeriodLine& line, std::optional<std::int64_t> event_id) {
    end_ = line.begin + line.size;
    if (!event_id) return;
    const std::int64_t id = *event_id;
    // The line after a cut one is written with the id the cut one had; an
    // id left out went with a line that held it.
    if (id > last_id_ && id - 1 > last_id_) {
        if (run_.empty()) {
            lost_.missing.push_back(MissingEvents{last_id_ + 1, id - 1, number_of(line.begin)});
        } else {
            for (const std::size_t begin : run_) lost_.unreadable.push_back(number_of(begin));
        }
    }
    run_.clear();
    run_begins_as_written_ = true;
    last_id_ = id;
}

void LostLineFinder::unreadable(const journal::PeriodLine& line, std::string_view text) {
    end_ = line.begin + line.size;
    run_.push_back(line.begin);
    run_begins_as_written_ = run_begins_as_written_ && begins_as_written(text);
}

LostLines LostLineFinder::finish() {
    const bool ends_cut = end_ == bytes_.size();
    if (!ends_cut && !run_begins_as_written_) {
        for (const std::size_t begin : run_) lost_.unreadable.push_back(number_of(begin));
    }
    run_.clear();
    return std::move(lost_);
}

LostLines lost_lines(std::string_view bytes, std::span<const journal::PeriodLine> lines, ReadsType reads) {
    journal_fields::LineReader reader;
    LostLineFinder finder(bytes);
    for (const journal::PeriodLine& line : lines) {
        if (reads != nullptr && line.event_type && !reads(*line.event_type)) {
            finder.readable(line, line.event_id);
            continue;
        }
        const std::string_view text = base::utf8::trim_end(bytes.substr(line.begin, line.size));
        if (const journal_fields::Fields* fields = reader.read(text))
            finder.readable(line, journal_fields::integer(*fields, "event_id"));
        else
            finder.unreadable(line, text);
    }
    return finder.finish();
}

LostLines lost_lines(std::string_view bytes, ReadsType reads) {
    return lost_lines(bytes, journal::period_lines(bytes), reads);
}

std::string describe(const LostLines& lost) {
    std::vector<std::string> parts;
    if (!lost.unreadable.empty())
        parts.push_back(fmt::format("rad {} kan inte läsas", fmt::join(lost.unreadable, ", ")));
    for (const MissingEvents& missing : lost.missing) {
        parts.push_back(
            missing.first == missing.last
                ? fmt::format("saknar händelse {} före rad {}", missing.first, missing.before_line)
                : fmt::format("saknar händelserna {} till {} före rad {}", missing.first, missing.last,
                              missing.before_line));
    }
    return fmt::format("{}", fmt::join(parts, " och "));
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

Damage find(const std::filesystem::path& journal_dir, std::int64_t open_period, LostLines lost) {
    Damage damage;
    damage.open_period_file = journal_dir / journal::period_file_name(open_period);
    damage.lost = std::move(lost);
    for (const std::int64_t period : missing_periods(journal_dir, open_period))
        damage.missing_files.push_back(journal_dir / journal::period_file_name(period));
    return damage;
}

std::optional<std::string> refusal(const Damage& damage) {
    if (damage.lost.empty() && damage.missing_files.empty()) return std::nullopt;
    const std::string file = damage.open_period_file.string();
    std::string message = "Journalen kan inte läsas hel:\n";
    for (const auto& missing : damage.missing_files)
        message += fmt::format("  Journalfilen {} saknas.\n", missing.string());
    for (const std::size_t line : damage.lost.unreadable)
        message += fmt::format("  Journalfilen {} rad {} kan inte läsas.\n", file, line);
    for (const MissingEvents& missing : damage.lost.missing)
        message += fmt::format("  Journalfilen {} {}.\n", file, describe(LostLines{{}, {missing}}));
    message +=
        "Kassan startas inte, så att ingen försäljning och ingen X- eller Z-rapport görs på en journal som "
        "saknar "
        "det som stod där: lägg tillbaka journalfilerna från säkerhetskopian och starta kassan igen.";
    return message;
}

}  // namespace tovarn::journal_damage
