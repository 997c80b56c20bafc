// What a Z close still owes after a crash or with the printer service away:
// the voucher files of the last closed period and the delivery of every
// local voucher, all found again in the journal and the files beside it.

#include <algorithm>
#include <iostream>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/file_io.hpp"
#include "src/bookkeeping.hpp"
#include "src/journal_fields.hpp"
#include "src/receipt_layout/rapport.hpp"
#include "src/receipt_layout/verifikation.hpp"
#include "src/receipt_layout_json.hpp"
#include "src/till.hpp"
#include "src/voucher_files.hpp"

namespace tovarn::till {
namespace {

using Json = nlohmann::json;

// The whole lines of one type in a period file, parsed; a torn line is passed over.
std::vector<Json> lines_of_type(const std::filesystem::path& journal_dir, std::int64_t period,
                                std::string_view type) {
    std::vector<Json> found;
    const auto bytes = base::read_file_bytes(journal_dir / journal::period_file_name(period));
    if (!bytes) return found;
    const std::string mark = fmt::format("\"event_type\":\"{}\"", type);
    journal::for_each_line(bytes->view(), [&](std::string_view line) {
        if (line.find(mark) == std::string_view::npos) return;
        auto event = journal::parse_line<Json>(line);
        if (event && journal_fields::text(*event, "event_type") == type) found.push_back(std::move(*event));
    });
    return found;
}

// The voucher as the journal recorded it when it was made.
std::optional<bookkeeping::Voucher> journaled_voucher(const std::filesystem::path& journal_dir,
                                                      std::int64_t z_number, const std::string& sie_file) {
    // Made while its Z report was applied: in the period after it.
    for (const Json& e : lines_of_type(journal_dir, z_number + 1, "BOOKKEEPING_VOUCHER")) {
        if (journal_fields::text(e, "sie_file") != sie_file) continue;
        const Json* lines = journal_fields::member(e, "lines");
        if (lines == nullptr || !lines->is_array()) continue;
        bookkeeping::Voucher voucher;
        voucher.series = journal_fields::text(e, "series").value_or("");
        voucher.number = journal_fields::integer(e, "number").value_or(0);
        voucher.date = journal_fields::text(e, "date").value_or("");
        voucher.text = journal_fields::text(e, "text").value_or("");
        voucher.imbalance_minor = journal_fields::integer(e, "imbalance_minor").value_or(0);
        for (const Json& line : *lines) {
            voucher.lines.push_back({journal_fields::text(line, "account").value_or(""),
                                     journal_fields::integer(line, "debit_minor").value_or(0),
                                     journal_fields::integer(line, "credit_minor").value_or(0),
                                     journal_fields::text(line, "text").value_or("")});
        }
        return voucher;
    }
    return std::nullopt;
}

// The Z report that closed period `z_number`, when its line is whole.
std::optional<Json> z_report_line(const std::filesystem::path& journal_dir, std::int64_t z_number) {
    auto z = journal::closing_z_report(journal_dir, z_number + 1);
    if (!z || journal_fields::integer(*z, "z_report_sequence_number") != z_number) return std::nullopt;
    return z;
}

// The Z report as it printed, from its last successful print attempt; as
// its figures give it when no attempt was journaled.
receipt_layout::ReceiptLayout report_layout(const std::filesystem::path& journal_dir, std::int64_t z_number,
                                            const Json& z_report) {
    const auto attempts = lines_of_type(journal_dir, z_number, "Z_REPORT_PRINT_ATTEMPT");
    for (auto it = attempts.rbegin(); it != attempts.rend(); ++it) {
        if (journal_fields::integer(*it, "z_report_number") != z_number ||
            journal_fields::boolean(*it, "success") != true)
            continue;
        if (auto layout = receipt_layout::from_json_value(*it)) return std::move(*layout);
    }
    return receipt_layout::rapport::report_data_to_receipt_layout(
        bookkeeping::voucher_figures_from_journal(nlohmann::ordered_json(z_report)));
}

}  // namespace

void Till::make_missing_voucher() {
    if (!chart_of_accounts.enabled) return;
    const auto z = journal::closing_z_report(journal.journal_dir(), journal.period_number());
    if (!z) return;
    const auto number = journal_fields::integer(*z, "z_report_sequence_number");
    if (!number) return;
    const std::string name = voucher_files::voucher_name(chart_of_accounts.series, *number);
    std::error_code ec;
    if (std::filesystem::exists(voucher_files::local_files(journal.journal_dir(), name).sie, ec)) return;
    // A voucher line, made or not, says the close got that far.
    for (const Json& e : lines_of_type(journal.journal_dir(), journal.period_number(), "BOOKKEEPING_VOUCHER")) {
        if (journal_fields::integer(e, "number") == *number) return;
    }
    const auto bookkeeping_log = make_voucher(bookkeeping::voucher_figures_from_journal(nlohmann::ordered_json(*z)),
                                              report_layout(journal.journal_dir(), *number, *z));
    // Delivered from its files like any other voucher still owed.
    pending_voucher.reset();
    std::cerr << fmt::format("[Bokföring] verifikatet till Z-rapport {} gjordes vid omstarten{}{}", *number,
                             bookkeeping_log ? ": " : "", bookkeeping_log.value_or(""))
              << '\n'
              << std::flush;
}

std::optional<PendingVoucher> Till::restore_voucher(const std::string& name) {
    const std::filesystem::path& dir = journal.journal_dir();
    const auto number = voucher_files::voucher_number(name);
    if (!number) return std::nullopt;
    const auto files = voucher_files::local_files(dir, name);
    auto sie = base::read_file(files.sie);
    const auto z = z_report_line(dir, *number);
    if (!sie || !z) {
        std::cerr << fmt::format("[Bokföring] {} kan inte arkiveras: {}", name,
                                 !sie ? sie.error().message : fmt::format("Z-rapport {} saknas i journalen", *number))
                  << '\n'
                  << std::flush;
        return std::nullopt;
    }
    auto voucher = journaled_voucher(dir, *number, files.sie.filename().string());
    if (!voucher) {
        auto made = bookkeeping::build_voucher(bookkeeping::voucher_figures_from_journal(nlohmann::ordered_json(*z)),
                                               chart_of_accounts);
        if (!made) {
            std::cerr << fmt::format("[Bokföring] {} kan inte arkiveras: {}", name, made.error()) << '\n' << std::flush;
            return std::nullopt;
        }
        voucher = std::move(*made);
    }
    return PendingVoucher{receipt_layout::verifikation::build_voucher_layout(*voucher, company_info, till_config),
                          files.pdf, voucher_files::export_name(till_config.register_designation, name),
                          std::move(*sie), report_layout(dir, *number, *z)};
}

std::vector<PendingVoucher> Till::voucher_backlog() {
    make_missing_voucher();
    std::vector<PendingVoucher> owed;
    for (const std::string& name : voucher_files::local_vouchers(journal.journal_dir())) {
        const auto answered = voucher_files::answered_parts(journal.journal_dir(), name);
        const bool delivered = std::all_of(voucher_files::kParts.begin(), voucher_files::kParts.end(), [&](auto part) {
            return std::find(answered.begin(), answered.end(), part) != answered.end();
        });
        if (delivered) continue;
        if (auto voucher = restore_voucher(name)) owed.push_back(std::move(*voucher));
    }
    return owed;
}

}  // namespace tovarn::till
