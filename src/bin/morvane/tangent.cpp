#include "src/bin/morvane/tangent.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/src/file_io.hpp"
#include "src/till_printing.hpp"
#include "src/voucher_files.hpp"

namespace morvane::tangent {
namespace {

namespace sink = tovarn::printer_http_sink;
using tovarn::receipt_layout::ReceiptLayout;
using tovarn::till::PrintoutTexts;

constexpr std::string_view kPrintTag = "[Print] ";

void log(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

// The log line of a failed printout as the operator's note: without its tag
// and line end.
std::string note_of(std::string line) {
    if (line.starts_with(kPrintTag)) line.erase(0, kPrintTag.size());
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

constexpr PrintoutTexts kReceipt{"[Print] receipt sent to printer service ({})\n",
                                 "[Print] feed/cut failed after receipt ({})\n",
                                 "[Print] receipt send failed ({}): {}\n"};
constexpr PrintoutTexts kTerminalReport{"[Print] card terminal report sent ({})\n",
                                        "[Print] feed/cut failed after card terminal report ({})\n",
                                        "[Print] card terminal report send failed ({}): {}\n"};
constexpr PrintoutTexts kReceiptCopy{"[Print] receipt copy sent ({})\n",
                                     "[Print] feed/cut failed after receipt copy ({})\n",
                                     "[Print] receipt copy send failed ({}): {}\n"};
constexpr PrintoutTexts kChangeFund{"[Print] change fund slip sent ({})\n",
                                    "[Print] feed/cut failed after change fund slip ({})\n",
                                    "[Print] change fund slip send failed ({}): {}\n"};
constexpr PrintoutTexts kVoucher{"[Print] bookkeeping voucher sent ({})\n",
                                 "[Print] feed/cut failed after voucher ({})\n",
                                 "[Print] voucher send failed ({}): {}\n"};
constexpr PrintoutTexts kValueDocument{
    "[Print] värdehandling skickad till skrivaren ({})\n",
    "[Print] matning/klipp misslyckades efter värdehandling ({})\n",
    "[Print] VÄRDEHANDLING KUNDE INTE SKRIVAS UT ({}): {} - finns kvar i registret\n"};

// Prints the printout the till left in `slot`, taking it out.
void print_taken(std::optional<ReceiptLayout>& slot, const std::string& base_url, const PrintoutTexts& texts,
                 std::optional<std::string>& notes) {
    if (!slot) return;
    const ReceiptLayout layout = std::move(*slot);
    slot.reset();
    if (auto failed = tovarn::till::print_then_feed_cut(base_url, layout, texts))
        notes = join_notes(std::move(notes), note_of(*failed));
}

// A local copy in place of what may be there; a reader never sees half of it.
base::Status write_local_copy(const std::filesystem::path& path, std::string_view bytes) {
    return base::write_file_atomic(path, bytes);
}

// Delivers what no one has answered yet of a voucher: its printout and the
// three files of its archive folder. Each part answered is noted beside the
// SIE file at once, so that a retry, or a start after a crash, sends only
// what is still missing.
void export_voucher(const tovarn::till::PendingVoucher& voucher, const std::string& base_url) {
    namespace files = tovarn::voucher_files;
    const std::filesystem::path journal_dir = voucher.pdf_path.parent_path();
    const std::string name = voucher.pdf_path.stem().string();
    const auto answered = files::answered_parts(journal_dir, name);
    const auto owed = [&](std::string_view part) {
        return std::find(answered.begin(), answered.end(), part) == answered.end();
    };
    const auto mark = [&](std::string_view part) {
        if (auto marked = files::mark_answered(journal_dir, name, part); !marked) {
            log(fmt::format("[Bokföring] {} kunde inte noteras som klar: {}\n", part, marked.error()));
        }
    };
    const auto& folder = voucher.export_name;

    if (owed(files::kParts[0]) && !tovarn::till::print_then_feed_cut(base_url, voucher.voucher_layout, kVoucher)) {
        mark(files::kParts[0]);
    }

    if (owed(files::kParts[1])) {
        if (auto sent = sink::http_post_export(base_url, folder, "bokforing.si", voucher.sie_data)) {
            log(fmt::format("[Bokföring] SIE skickad till arkivet: {}/bokforing.si ({} byte)\n", folder,
                            voucher.sie_data.size()));
            mark(files::kParts[1]);
        } else {
            log(fmt::format("[Bokföring] SIE kunde inte skickas till arkivet: {}\n", sent.error().message));
            // The period's SIE file must not be lost with the archive away: it
            // stays beside the local PDF copy, where the next attempt finds it.
            auto sie_path = voucher.pdf_path;
            sie_path.replace_extension(".si");
            std::error_code ec;
            if (!std::filesystem::exists(sie_path, ec)) {
                if (auto written = write_local_copy(sie_path, voucher.sie_data)) {
                    log(fmt::format("[Bokföring] SIE sparad lokalt: {}\n", sie_path.string()));
                } else {
                    log(fmt::format("[Bokföring] lokal SIE-kopia kunde inte skrivas: {}: {}\n", sie_path.string(),
                                    written.error().message));
                }
            }
        }
    }

    if (owed(files::kParts[2])) {
        auto pdf = sink::http_post_render_pdf(base_url, voucher.voucher_layout,
                                              sink::ExportTarget{folder, "verifikat.pdf"});
        if (!pdf) {
            log(fmt::format("[Bokföring] PDF kunde inte renderas: {}\n", pdf.error().message));
        } else {
            if (pdf->overflowed) {
                log(fmt::format(
                    "[Bokföring] verifikatet rymdes inte på en A4-sida - {}/verifikat.pdf är avkortad\n", folder));
            }
            log(fmt::format("[Bokföring] PDF arkiverad: {}/verifikat.pdf ({} byte)\n", folder, pdf->bytes.size()));
            mark(files::kParts[2]);
            if (auto written = write_local_copy(voucher.pdf_path, pdf->bytes); !written) {
                log(fmt::format("[Bokföring] lokal PDF-kopia kunde inte skrivas: {}: {}\n", voucher.pdf_path.string(),
                                written.error().message));
            }
        }
    }

    if (owed(files::kParts[3])) {
        auto report = sink::http_post_render_pdf(base_url, voucher.report_layout,
                                                 sink::ExportTarget{folder, "zrapport.pdf"});
        if (report) {
            log(fmt::format("[Bokföring] Z-rapport arkiverad: {}/zrapport.pdf ({} byte)\n", folder,
                            report->bytes.size()));
            mark(files::kParts[3]);
        } else {
            log(fmt::format("[Bokföring] Z-rapporten kunde inte arkiveras: {}\n", report.error().message));
        }
    }
}

}  // namespace

std::optional<std::string> join_notes(std::optional<std::string> first,
                                      const std::optional<std::string>& second) {
    if (!second) return first;
    if (!first) return second;
    *first += "; ";
    *first += *second;
    return first;
}

KeyMessages handle_key_press(tovarn::till::Till& till, std::uint32_t scancode,
                             tovarn::keyboard::KeyEventType event_type, bool caps_lock,
                             const std::optional<std::string>& base_url) {
    auto outcome = till.handle(tovarn::till::key_event_word(scancode, event_type, caps_lock));
    if (!outcome) {
        log(fmt::format("[Till] error on {}: {}\n", tovarn::keyboard::to_string(event_type),
                        outcome.error().message));
        return {outcome.error().message, std::nullopt};
    }
    if (!*outcome) return {};
    const tovarn::till::TillResult& result = **outcome;

    std::optional<std::string> failed_printouts;
    if (base_url) {
        print_taken(till.card_terminal_report_layout, *base_url, kTerminalReport, failed_printouts);
        print_taken(till.receipt_copy_layout, *base_url, kReceiptCopy, failed_printouts);
        print_taken(till.change_fund_layout, *base_url, kChangeFund, failed_printouts);
    }
    if (result.terminal_log) log(fmt::format("[Nets] {}\n", *result.terminal_log));
    if (base_url && till.pending_voucher) {
        auto voucher = std::move(*till.pending_voucher);
        till.pending_voucher.reset();
        // A voucher whose SIE file could not be written goes as it is; every
        // other one is delivered from its files with the rest still owed.
        std::error_code ec;
        auto sie_path = voucher.pdf_path;
        if (!std::filesystem::exists(sie_path.replace_extension(".si"), ec)) export_voucher(voucher, *base_url);
        (void)deliver_voucher_backlog(till, base_url);
    }
    if (result.bookkeeping_log) log(fmt::format("[Bokföring] {}\n", *result.bookkeeping_log));

    KeyMessages said{result.message, std::nullopt};
    if (!said.error && result.skvfs_export) {
        if (*result.skvfs_export)
            said.info = fmt::format("SKVFS-export skapad: {}", result.skvfs_export->value().string());
        else
            said.error = fmt::format("SKVFS-export misslyckades: {}", result.skvfs_export->error());
    }
    said.error = join_notes(std::move(said.error), failed_printouts);
    return said;
}

bool deliver_voucher_backlog(tovarn::till::Till& till, const std::optional<std::string>& base_url) {
    const auto owed = till.voucher_backlog();
    if (!base_url) return !owed.empty();
    for (const auto& voucher : owed) export_voucher(voucher, *base_url);
    return !till.voucher_backlog().empty();
}

std::optional<std::string> print_issued_value_documents(tovarn::till::Till& till,
                                                        const std::optional<std::string>& base_url) {
    const auto layouts = till.take_value_document_layouts();
    std::optional<std::string> notes;
    for (auto& warning : std::exchange(till.value_document_warnings, {})) notes = join_notes(std::move(notes), warning);
    return join_notes(std::move(notes), print_value_documents(layouts, base_url));
}

std::optional<std::string> print_value_documents(const std::vector<ReceiptLayout>& layouts,
                                                 const std::optional<std::string>& base_url) {
    if (layouts.empty()) return std::nullopt;
    if (!base_url) {
        log(fmt::format("[Print] {} värdehandling(ar) utfärdade men ingen skrivartjänst är konfigurerad\n",
                        layouts.size()));
        return std::nullopt;
    }
    // A failure does not stop the others: the documents are stored already,
    // only their paper copy is at stake.
    std::optional<std::string> failed_printouts;
    for (const auto& layout : layouts) {
        if (auto failed = tovarn::till::print_then_feed_cut(*base_url, layout, kValueDocument)) {
            failed_printouts = join_notes(std::move(failed_printouts), note_of(*failed));
        }
    }
    return failed_printouts;
}

tovarn::printer_http_sink::LayoutPrinter receipt_printer_via_http(std::string base_url) {
    return [base_url = std::move(base_url)](const ReceiptLayout& layout) {
        return !tovarn::till::print_then_feed_cut(base_url, layout, kReceipt).has_value();
    };
}

}  // namespace morvane::tangent
