#include "tests/random_days/journal_oracle.hpp"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/journal.hpp"

namespace random_days {
namespace {

using Json = nlohmann::json;

std::int64_t integer_of(const Json& line, const char* key) {
    const auto it = line.find(key);
    return it != line.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

std::string text_of(const Json& line, const char* key) {
    const auto it = line.find(key);
    return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t sum_of(const std::map<std::uint64_t, std::int64_t>& lines) {
    std::int64_t sum = 0;
    for (const auto& [id, amount] : lines) sum += amount;
    return sum;
}

// The amounts of a report line's payments by method, without the methods at 0.
std::map<std::string, std::int64_t> methods_of(const Json& report) {
    std::map<std::string, std::int64_t> by_method;
    if (const auto it = report.find("sales_by_payment_method_minor"); it != report.end() && it->is_object()) {
        for (const auto& [name, amount] : it->items()) {
            if (amount.is_number_integer() && amount.get<std::int64_t>() != 0)
                by_method[name] = amount.get<std::int64_t>();
        }
    }
    return by_method;
}

std::string describe_methods(const std::map<std::string, std::int64_t>& by_method) {
    std::string text;
    for (const auto& [name, amount] : by_method) text += fmt::format("{}{}={}", text.empty() ? "" : " ", name, amount);
    return "{" + text + "}";
}

std::map<std::string, std::int64_t> without_zeros(std::map<std::string, std::int64_t> by_method) {
    std::erase_if(by_method, [](const auto& entry) { return entry.second == 0; });
    return by_method;
}

}  // namespace

std::string describe(const PeriodFigures& figures) {
    std::string lines;
    for (const auto& [id, amount] : figures.open_lines) lines += fmt::format("{}#{}={}", lines.empty() ? "" : " ", id, amount);
    return fmt::format("sales {} payments {} receipts {} open lines [{}]", figures.sales_minor,
                       describe_methods(without_zeros(figures.by_method)), figures.receipts, lines);
}

void JournalOracle::restart(std::optional<std::pair<std::int64_t, std::uint64_t>> fragment) {
    if (fragment) allowed_fragments_.insert(*fragment);
    auto fragments = std::move(allowed_fragments_);
    auto drawn = std::move(drawn_z_numbers_);
    *this = JournalOracle(journal_dir_);
    allowed_fragments_ = std::move(fragments);
    drawn_z_numbers_ = std::move(drawn);
}

std::optional<std::string> JournalOracle::read_new(const std::map<std::int64_t, std::int64_t>& registered) {
    new_credit_payments_.clear();
    for (;;) {
        const auto file = journal_dir_ / tovarn::journal::period_file_name(period_number_);
        std::ifstream in(file, std::ios::binary);
        if (!in) return std::nullopt;
        in.seekg(static_cast<std::streamoff>(offset_));
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::size_t done = 0;
        bool closed = false;
        for (std::size_t end; !closed && (end = bytes.find('\n', done)) != std::string::npos; done = end + 1) {
            const std::string_view text(bytes.data() + done, end - done);
            const std::int64_t period = period_number_;
            if (!text.empty()) {
                if (auto broken = line(text, offset_ + done, registered))
                    return fmt::format("period {} line at byte {}: {}", period, offset_ + done, *broken);
            }
            closed = period_number_ != period;
        }
        if (!closed) {
            // A crash can leave the last line whole but for its line feed,
            // which the next line's write puts in front of itself: it counts.
            const std::string_view rest = std::string_view(bytes).substr(done);
            if (!rest.empty() && !Json::parse(rest, nullptr, false).is_discarded()) {
                const std::int64_t period = period_number_;
                if (auto broken = line(rest, offset_ + done, registered))
                    return fmt::format("period {} line at byte {}: {}", period, offset_ + done, *broken);
                if (period_number_ != period) continue;  // a Z report: on to the next period's file
                done = bytes.size();
            }
            offset_ += done;
            return std::nullopt;
        }
    }
}

std::optional<std::string> JournalOracle::line(std::string_view text, std::uint64_t at,
                                               const std::map<std::int64_t, std::int64_t>& registered) {
    ++lines_read_;
    const Json event = Json::parse(text, nullptr, false);
    if (event.is_discarded() || !event.is_object()) {
        if (allowed_fragments_.contains({period_number_, at})) return std::nullopt;
        return fmt::format("not whole JSON: {}", text.substr(0, 120));
    }
    const auto id = integer_of(event, "event_id");
    if (id <= 0 || static_cast<std::uint64_t>(id) != next_id_)
        return fmt::format("event id {} where {} comes next", id, next_id_);
    ++next_id_;

    const std::string type = text_of(event, "event_type");
    if (type == "LINE_ADDED") {
        period_.open_lines[static_cast<std::uint64_t>(id)] = integer_of(event, "amount_minor");
    } else if (type == "LINE_CORRECTED") {
        const auto corrected = static_cast<std::uint64_t>(integer_of(event, "corrects_event_id"));
        if (event.value("removed", false)) period_.open_lines.erase(corrected);
    } else if (type == "PAYMENT") {
        const std::int64_t number = integer_of(event, "receipt_number");
        if (accepted_numbers_.contains(number))
            return fmt::format("PAYMENT takes receipt number {}, which an accepted receipt already has", number);
        held_ = Held{number, text_of(event, "method"), integer_of(event, "amount_minor")};
        if (held_->method == "CREDIT") new_credit_payments_.push_back(number);
    } else if (type == "CONTROL_UNIT_VERIFICATION") {
        const std::int64_t number = integer_of(event, "receipt_number");
        const bool registered_by_unit = event.value("success", false);
        // A card charge that could not be given back counts as paid without the unit.
        const bool unvoided_charge = text_of(event, "error").starts_with("card charge could not be voided");
        if (!registered_by_unit && !unvoided_charge) return std::nullopt;
        if (!held_ || held_->receipt_number != number)
            return fmt::format("receipt {} accepted without its PAYMENT", number);
        if (accepted_numbers_.contains(number)) return fmt::format("receipt {} accepted twice", number);
        const std::int64_t lines_total = sum_of(period_.open_lines);
        if (held_->amount_minor != lines_total) {
            return fmt::format("receipt {}: PAYMENT {} {} but its lines come to {}", number, held_->method,
                               held_->amount_minor, lines_total);
        }
        if (registered_by_unit) {
            const auto unit = registered.find(number);
            if (unit == registered.end())
                return fmt::format("receipt {} journaled as registered, but the control unit never registered it",
                                   number);
            if (unit->second != held_->amount_minor) {
                return fmt::format("receipt {}: PAYMENT {} {} but the control unit registered {}", number,
                                   held_->method, held_->amount_minor, unit->second);
            }
        }
        accepted_numbers_.insert(number);
        if (held_->method == "CREDIT") credit_receipts_.insert(number);
        period_.sales_minor += lines_total;
        period_.by_method[held_->method] += held_->amount_minor;
        period_.receipts += 1;
        period_.open_lines.clear();
        held_.reset();
    } else if (type == "X_REPORT" || type == "Z_REPORT") {
        const bool z = type == "Z_REPORT";
        const std::int64_t total = integer_of(event, "total_sales_minor");
        if (live_matches_journal_ &&
            (total != period_.sales_minor || methods_of(event) != without_zeros(period_.by_method))) {
            return fmt::format("{} shows sales {} payments {}, the journal's period has {}", type, total,
                               describe_methods(methods_of(event)), describe(period_));
        }
        std::int64_t payments = 0;
        for (const auto& [method, amount] : methods_of(event)) payments += amount;
        if (payments != total)
            return fmt::format("{} shows total sales {} but payments of {}", type, total, payments);
        if (!z) return std::nullopt;

        const std::int64_t number = integer_of(event, "z_report_sequence_number");
        if (last_z_) {
            for (std::int64_t skipped = *last_z_ + 1; skipped < number; ++skipped) {
                if (!drawn_z_numbers_.contains(skipped))
                    return fmt::format("Z report {} follows Z report {}", number, *last_z_);
            }
            if (number <= *last_z_) return fmt::format("Z report {} follows Z report {}", number, *last_z_);
        }
        const std::int64_t grand = integer_of(event, "grand_total_sales_minor");
        if (grand < last_grand_total_)
            return fmt::format("Z report {}: grand total {} fell from {}", number, grand, last_grand_total_);
        sum_of_z_totals_ += total;
        if (grand != sum_of_z_totals_) {
            return fmt::format("Z report {}: grand total {} but the Z reports' period totals add up to {}", number,
                               grand, sum_of_z_totals_);
        }
        last_z_ = number;
        last_grand_total_ = grand;
        // The next line opens the file of the period after this Z report's
        // number: a dropped report's number has no file.
        period_ = PeriodFigures{};
        held_.reset();
        period_number_ = std::max(period_number_, number) + 1;
        offset_ = 0;
        next_id_ = 1;
    }
    return std::nullopt;
}

}  // namespace random_days
