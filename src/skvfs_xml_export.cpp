#include "src/skvfs_xml_export.hpp"

#include <unordered_map>

#include <fmt/format.h>

#include "base/src/background_sink.hpp"
#include "base/src/file_io.hpp"
#include "base/src/utf8.hpp"
#include "src/journal.hpp"

namespace tovarn::skvfs_xml_export {
namespace {

constexpr std::size_t kAddressLength = 72;
// The document goes to its file in pieces of about this size.
constexpr std::size_t kFlushSize = 1024 * 1024;

constexpr std::string_view kRoot = "utrein:ExportAvDataFranJournalminneEnligtSKVFS2021-16";

// The journal events the export reads; every other type is passed over.
enum class Kind : unsigned {
    LineAdded,
    LineCorrected,
    DiscountApplied,
    Payment,
    Verification,
    Distribution,
    XReport,
    ZReport,
    Identity,
};

constexpr unsigned bit(Kind kind) {
    return 1u << static_cast<unsigned>(kind);
}

std::optional<Kind> kind_of(std::string_view name) {
    static const std::unordered_map<std::string_view, Kind> kKinds = {
        {"LINE_ADDED", Kind::LineAdded},
        {"LINE_CORRECTED", Kind::LineCorrected},
        {"DISCOUNT_APPLIED", Kind::DiscountApplied},
        {"PAYMENT", Kind::Payment},
        {"CONTROL_UNIT_VERIFICATION", Kind::Verification},
        {"RECEIPT_DISTRIBUTION", Kind::Distribution},
        {"X_REPORT", Kind::XReport},
        {"Z_REPORT", Kind::ZReport},
        {"CONTROL_UNIT_IDENTITY", Kind::Identity},
    };
    const auto it = kKinds.find(name);
    if (it == kKinds.end()) return std::nullopt;
    return it->second;
}

// Calls visit(kind, period, event, line) for each event of the periods
// `first` to `last` whose kind is among `wanted`. Lines of the journal's own
// form name their type up front, so the many events the caller does not want
// are passed over without being parsed; the rest are read member by member.
template <typename Visit>
void for_each_event(const std::filesystem::path& journal_dir, std::int64_t first, std::int64_t last, unsigned wanted,
                    Visit&& visit) {
    std::string bytes;
    journal_fields::LineReader reader;
    for (std::int64_t period = first; period <= last; ++period) {
        if (journal::read_period_file(journal_dir, period, bytes)) {
            journal::for_each_line(bytes, [&](std::string_view line) {
                if (const auto type = journal::leading_event_type(line)) {
                    const auto kind = kind_of(journal::event_type_name(*type));
                    if (!kind || (wanted & bit(*kind)) == 0) return;
                }
                const Event* event = reader.read(line);
                if (event == nullptr) return;
                const auto kind = kind_of(event_text(*event, "event_type"));
                if (!kind || (wanted & bit(*kind)) == 0) return;
                visit(*kind, period, *event, line);
            });
        }
        if (period == last) break;  // `last` may be the largest number there is
    }
}

// Whether a CONTROL_UNIT_VERIFICATION event says the unit signed the receipt.
bool verified(const Event& verification) {
    return journal_fields::boolean(verification, "success") == true;
}

// A change that a verification or a hand-out makes to a receipt after it was
// written out, noted by a first reading so that each receipt is written once.
struct LateChange {
    std::optional<std::pair<bool, std::string>> verification;  // verified, control code
    std::optional<bool> electronic;
};

// Receipts are numbered by the order of their PAYMENT events. A receipt is
// written out when the next PAYMENT or report comes; until then changes reach
// it directly, afterwards only through this map.
std::unordered_map<std::uint64_t, LateChange> scan_late_changes(const std::filesystem::path& journal_dir,
                                                                std::int64_t first, std::int64_t last) {
    std::unordered_map<std::uint64_t, LateChange> late;
    std::unordered_map<std::int64_t, std::uint64_t> by_number;
    std::uint64_t payments = 0;
    std::optional<std::uint64_t> open;  // the receipt not yet written out
    std::optional<std::uint64_t> last_payment;
    const unsigned wanted = bit(Kind::Payment) | bit(Kind::Verification) | bit(Kind::Distribution) |
                            bit(Kind::XReport) | bit(Kind::ZReport);
    for_each_event(journal_dir, first, last, wanted, [&](Kind kind, std::int64_t, const Event& e, std::string_view) {
        switch (kind) {
            case Kind::Payment:
                by_number[event_integer(e, "receipt_number")] = payments;
                open = last_payment = payments++;
                break;
            case Kind::XReport:
            case Kind::ZReport:
                open.reset();
                break;
            case Kind::Verification: {
                const auto it = by_number.find(event_integer(e, "receipt_number"));
                if (it == by_number.end() || it->second == open) break;
                late[it->second].verification = {verified(e), std::string(event_text(e, "control_code"))};
                break;
            }
            case Kind::Distribution:
                if (!last_payment || last_payment == open) break;
                late[*last_payment].electronic = is_electronic_status(event_text(e, "status"));
                break;
            default:
                break;
        }
    });
    return late;
}

void apply_verification(ReconstructedReceipt& receipt, bool verified, std::string control_code) {
    receipt.verified = verified;
    receipt.control_code = std::move(control_code);
}

PendingLine* pending_line(std::vector<PendingLine>& lines, const Event& e) {
    const std::int64_t id = event_integer(e, "corrects_event_id");
    for (auto& line : lines) {
        if (line.event_id == id) return &line;
    }
    return nullptr;
}

void write_header(XmlWriter& out, const ExportContext& c, const ExportTimes& times) {
    out.raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<");
    out.raw(kRoot);
    out.raw(" xmlns:utrein=\"");
    out.raw(kInstansNamespace);
    out.raw("\" xmlns:utreko=\"");
    out.raw(kKomponentNamespace);
    out.raw("\">");
    out.leaf("BeteckningPaDetKassaregisterSomExportAvDataFranJournalminnetSkerIfran", c.register_designation);
    out.leaf("TidpunktForNarExportAvDataFranJournalminnetSker", times.exported_at);
    out.open("ValdPeriodForExportAvDataFranJournalminne");
    out.leaf("ValdStarttidpunktForExportAvDataFranJournalminnet", times.selected_start);
    out.leaf("ValdSluttidpunktForExportAvDataFranJournalminnet", times.selected_end);
    out.close("ValdPeriodForExportAvDataFranJournalminne");
    out.open("BeteckningPaValdaKassaregisterForExportAvDataFranJournalminnenLISTA");
    out.leaf("BeteckningPaValtKassaregisterForExportAvDataFranJournalminnet", c.register_designation);
    out.close("BeteckningPaValdaKassaregisterForExportAvDataFranJournalminnenLISTA");
    out.open("InformationOmForetaget");
    out.leaf("OrganisationsnummerEllerPersonnummer", ascii_digits(c.organisation_number));
    out.leaf("ForetagetsNamn", c.company_name);
    out.leaf("DenAdressDarForsaljningSker", c.address);
    out.close("InformationOmForetaget");
    out.open("KassaregistersystemLISTA");
    out.open("Kassaregistersystemet");
    out.leaf("TillverkningsnummerForKassaregistret", c.control_unit_serial_number);
    out.leaf("ModellbeteckningForKassaregistret", c.control_unit_model);
    out.leaf("ModellEllerProgramForKassaregistret", "tovarn");
    out.leaf("VersionsnummerForKassaregistret", c.control_unit_version);
    out.leaf("Kassabeteckning", c.register_designation);
    out.leaf("TillverkningsnummerForKontrollenheten", pad_or_truncate_17(c.control_unit_manufacturing_id));
    out.close("Kassaregistersystemet");
    out.close("KassaregistersystemLISTA");
}

base::Status check_context(const ExportContext& context) {
    if (context.control_unit_serial_number.empty()) {
        return base::fail(base::Error{
            "control_unit_serial_number (TillverkningsnummerForKassaregistret) is required for a valid export - "
            "config/control_unit.json's own serialno is empty/unconfigured"});
    }
    if (context.control_unit_manufacturing_id.empty()) {
        return base::fail(base::Error{
            "control_unit_manufacturing_id (TillverkningsnummerForKontrollenheten) is required for a valid export "
            "- no CONTROL_UNIT_IDENTITY event found in the journal range and no override was supplied"});
    }
    return {};
}

// The document, handed to `sink` in pieces as the journal is read.
base::Status write_document(const std::filesystem::path& journal_dir, std::int64_t first, std::int64_t last,
                            const ExportContext& context, const ExportTimes& times, const base::ByteSink& sink) {
    auto late = scan_late_changes(journal_dir, first, last);
    XmlWriter out;
    base::BackgroundSink background(sink);
    bool failed = false;  // the sink's failure, seen at the last piece handed over
    const auto flush = [&](bool always) {
        if (!always && out.text().size() < kFlushSize) return;
        out.text() = background.hand_over(std::move(out.text()));
        failed = background.failed();
    };

    std::vector<PendingLine> pending;
    std::optional<ReconstructedReceipt> open;
    std::uint64_t payments = 0;
    const auto write_open = [&] {
        if (!open) return;
        if (const auto it = late.find(payments - 1); it != late.end()) {
            if (it->second.verification)
                apply_verification(*open, it->second.verification->first, std::move(it->second.verification->second));
            if (it->second.electronic) open->electronic = *it->second.electronic;
            late.erase(it);
        }
        write_receipt_handelse(out, context, *open);
        open.reset();
        flush(false);
    };

    write_header(out, context, times);
    out.open("RegistreringLISTA");
    const unsigned wanted = bit(Kind::LineAdded) | bit(Kind::LineCorrected) | bit(Kind::DiscountApplied) |
                            bit(Kind::Payment) | bit(Kind::Verification) | bit(Kind::Distribution) |
                            bit(Kind::XReport) | bit(Kind::ZReport);
    for_each_event(journal_dir, first, last, wanted,
                   [&](Kind kind, std::int64_t period, const Event& e, std::string_view line) {
        if (failed) return;
        switch (kind) {
            case Kind::LineAdded:
                pending.push_back(PendingLine::from_event(e));
                break;
            case Kind::LineCorrected: {
                PendingLine* corrected = pending_line(pending, e);
                if (!corrected) break;
                if (journal_fields::boolean(e, "removed") == true) {
                    pending.erase(pending.begin() + (corrected - pending.data()));
                } else if (const auto minor = journal_fields::integer(e, "new_amount_minor")) {
                    corrected->amount_minor = *minor;
                }
                break;
            }
            case Kind::DiscountApplied: {
                PendingLine* discounted = pending_line(pending, e);
                if (!discounted) break;
                const auto value = journal_fields::integer(e, "percent");
                discounted->discounts.push_back(Discount{value ? fmt::format("Rabatt {}%", *value) : "Rabatt",
                                                   event_integer(e, "discount_minor")});
                break;
            }
            case Kind::Payment:
                write_open();
                open = ReconstructedReceipt{};
                open->lines = std::move(pending);
                pending.clear();
                open->timestamp = std::string(event_text(e, "timestamp"));
                open->method = std::string(event_text(e, "method"));
                open->amount_minor = event_integer(e, "amount_minor");
                open->receipt_number = event_integer(e, "receipt_number");
                open->z_period = period;
                ++payments;
                break;
            case Kind::Verification:
                if (open && event_integer(e, "receipt_number") == open->receipt_number)
                    apply_verification(*open, verified(e), std::string(event_text(e, "control_code")));
                break;
            case Kind::Distribution:
                if (open) open->electronic = is_electronic_status(event_text(e, "status"));
                break;
            case Kind::XReport:
            case Kind::ZReport:
                write_open();
                // A day report's nested totals are read from the whole
                // document; there is one such event a day.
                if (const auto report = journal::parse_line<ReportEvent>(line))
                    write_report_handelse(out, context, kind == Kind::ZReport, *report);
                flush(false);
                break;
            case Kind::Identity:
                break;
        }
    });
    write_open();
    out.close("RegistreringLISTA");
    out.raw("</");
    out.raw(kRoot);
    out.raw(">");
    flush(true);
    return background.finish();
}

}  // namespace

std::string_view event_text(const Event& event, const char* key) {
    return journal_fields::text_view(event, key).value_or(std::string_view());
}

std::int64_t event_integer(const Event& event, const char* key) {
    return journal_fields::integer(event, key).value_or(0);
}

ExportContext ExportContext::from_config(const till_config::TillConfig& till, const company_info::CompanyInfo& company,
                                         std::string control_unit_model, std::string control_unit_version,
                                         std::string control_unit_serial_number,
                                         std::string control_unit_manufacturing_id) {
    const auto address = company.trading_address();
    std::string joined;
    for (const std::string* part : {&address.streetAddress, &address.postalCode, &address.addressLocality}) {
        if (part->empty()) continue;
        if (!joined.empty()) joined += ", ";
        joined += *part;
    }
    return ExportContext{till.company_name,
                         till.organisation_number,
                         std::string(base::utf8::prefix(joined, kAddressLength)),
                         till.register_designation,
                         std::move(control_unit_model),
                         std::move(control_unit_version),
                         std::move(control_unit_serial_number),
                         std::move(control_unit_manufacturing_id)};
}

std::optional<std::string> find_latest_manufacturing_id(const std::filesystem::path& journal_dir, std::int64_t first,
                                                        std::int64_t last) {
    std::optional<std::string> newest;
    for_each_event(journal_dir, first, last, bit(Kind::Identity),
                   [&](Kind, std::int64_t, const Event& e, std::string_view) {
                       if (const auto id = event_text(e, "manufacturing_id"); !id.empty()) newest = std::string(id);
                   });
    return newest;
}

base::Result<std::string, std::string> render_skvfs_xml(const std::filesystem::path& journal_dir, std::int64_t first,
                                                        std::int64_t last, const ExportContext& context,
                                                        const ExportTimes& times) {
    if (auto checked = check_context(context); !checked) return base::fail(std::move(checked).error().message);
    std::string document;
    (void)write_document(journal_dir, first, last, context, times, [&document](std::string_view bytes) {
        document += bytes;
        return base::Status{};
    });
    return document;
}

base::Result<void, std::string> export_skvfs_xml_to_file(const std::filesystem::path& journal_dir,
                                                         std::int64_t first, std::int64_t last,
                                                         const ExportContext& context, const ExportTimes& times,
                                                         const std::filesystem::path& path) {
    if (auto checked = check_context(context); !checked) return base::fail(std::move(checked).error().message);
    auto written = base::replace_file_atomic_streamed(path, [&](const base::ByteSink& sink) {
        return write_document(journal_dir, first, last, context, times, sink);
    });
    if (!written) {
        // The writer names the temporary file when that cannot be made; the
        // operator is told of the export's own path.
        const std::string& message = written.error().message;
        const auto reason = message.rfind(": ");
        return base::fail(fmt::format("{}: {}", path.string(),
                                      reason == std::string::npos ? message : message.substr(reason + 2)));
    }
    return {};
}

}  // namespace tovarn::skvfs_xml_export
