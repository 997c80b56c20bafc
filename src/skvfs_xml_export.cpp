#include "src/skvfs_xml_export.hpp"

#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/src/background_sink.hpp"
#include "base/src/file_io.hpp"
#include "base/src/utf8.hpp"
#include "src/journal.hpp"
#include "src/journal_damage.hpp"
#include "src/receipt_rebuild.hpp"

namespace tovarn::skvfs_xml_export {
namespace {

constexpr std::size_t kAddressLength = 72;
// The document goes to its file in pieces of about this size.
constexpr std::size_t kFlushSize = 1024 * 1024;
// Exports made within one second share a time stamp: the later ones are
// numbered, up to this many in all, rather than put over the first.
constexpr std::size_t kExportNames = 100;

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

// Whether the export parses lines of the type.
bool read_by_export(journal::JournalEventType type) {
    return kind_of(journal::event_type_name(type)).has_value();
}

// What a reading does with a period file it cannot read.
enum class MissingFile { Skip, Fail };

// Calls visit(kind, period, event, line) for each event of the periods
// `first` to `last` whose kind is among `wanted`. Lines of the journal's own
// form name their type up front, so the many events the caller does not want
// are passed over without being parsed; the rest are read member by member.
// With MissingFile::Fail a period file the journal should hold but that is
// missing or unreadable, or one with a line that held an event and cannot be
// read, ends the reading with a message naming it; the only periods without
// a file are those a Z report numbered past its own period skipped.
template <typename Visit>
base::Status for_each_event(const std::filesystem::path& journal_dir, std::int64_t first, std::int64_t last,
                            unsigned wanted, MissingFile missing, Visit&& visit) {
    std::string bytes;
    journal_fields::LineReader reader;
    std::int64_t expected = first;  // the next period whose file must be there
    for (std::int64_t period = first; period <= last; ++period) {
        const auto file = journal_dir / journal::period_file_name(period);
        if (auto read = base::read_regular_file_into(file, bytes); !read) {
            if (missing == MissingFile::Fail && period >= expected) {
                return base::fail(base::Error{
                    read.error().not_found
                        ? fmt::format("journalfilen {} saknas - exporten skulle sakna den perioden", file.string())
                        : fmt::format("journalfilen {} kan inte läsas: {}", file.string(), read.error().message)});
            }
        } else {
            if (missing == MissingFile::Fail) {
                // Judged as this reading reads the file: a line of a type it
                // passes over unread is taken as its head says.
                if (const auto lost = journal_damage::lost_lines(bytes, read_by_export); !lost.empty()) {
                    return base::fail(base::Error{
                        fmt::format("journalfilen {} {} - exporten skulle sakna det som stod där", file.string(),
                                    journal_damage::describe(lost))});
                }
            }
            expected = period == std::numeric_limits<std::int64_t>::max() ? period : period + 1;
            journal::for_each_line(bytes, [&](std::string_view line) {
                if (const auto type = journal::leading_event_type(line)) {
                    const auto kind = kind_of(journal::event_type_name(*type));
                    if (!kind || ((wanted & bit(*kind)) == 0 && *kind != Kind::ZReport)) return;
                }
                const Event* event = reader.read(line);
                if (event == nullptr) return;
                const auto kind = kind_of(event_text(*event, "event_type"));
                if (!kind) return;
                if (*kind == Kind::ZReport) {
                    const auto number = journal_fields::integer(*event, "z_report_sequence_number");
                    if (number && *number > period && *number < std::numeric_limits<std::int64_t>::max())
                        expected = *number + 1;
                }
                if ((wanted & bit(*kind)) != 0) visit(*kind, period, *event, line);
            });
        }
        if (period == last) break;  // `last` may be the largest number there is
    }
    return {};
}

// A sale receipt read back from the journal as the till sold it.
using Rebuild = receipt_rebuild::ReceiptRebuild<PendingLine, ReconstructedReceipt>;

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

// The document, handed to `sink` in pieces as the journal is read. A period
// file that cannot be read fails it with `unreadable` set to why.
base::Status write_document(const std::filesystem::path& journal_dir, std::int64_t first, std::int64_t last,
                            const ExportContext& context, const ExportTimes& times, const base::ByteSink& sink,
                            std::optional<std::string>& unreadable) {
    XmlWriter out;
    base::BackgroundSink background(sink);
    bool failed = false;  // the sink's failure, seen at the last piece handed over
    const auto flush = [&](bool always) {
        if (!always && out.text().size() < kFlushSize) return;
        out.text() = background.hand_over(std::move(out.text()));
        failed = background.failed();
    };

    // Each period file is read afresh, as the till's recovery and its copies
    // read it: a period closes only with no sale open.
    Rebuild rebuild;
    std::int64_t rebuild_period = first;
    // The last receipt closed, written out at the next registration: until
    // then its hand-out can still reach it.
    std::optional<ReconstructedReceipt> closed;
    // A sale kept without the unit's signature is written only under a
    // number no receipt was written with before.
    std::unordered_set<std::int64_t> written_numbers;
    const auto write_closed = [&] {
        if (!closed) return;
        write_receipt_handelse(out, context, *closed);
        closed.reset();
        flush(false);
    };

    write_header(out, context, times);
    out.open("RegistreringLISTA");
    const unsigned wanted = bit(Kind::LineAdded) | bit(Kind::LineCorrected) | bit(Kind::DiscountApplied) |
                            bit(Kind::Payment) | bit(Kind::Verification) | bit(Kind::Distribution) |
                            bit(Kind::XReport) | bit(Kind::ZReport);
    auto read = for_each_event(journal_dir, first, last, wanted, MissingFile::Fail,
                               [&](Kind kind, std::int64_t period, const Event& e, std::string_view line) {
        if (failed) return;
        if (period != rebuild_period) {
            rebuild = Rebuild();
            rebuild_period = period;
        }
        switch (kind) {
            case Kind::LineAdded: {
                PendingLine added = PendingLine::from_event(e);
                const auto id = static_cast<std::uint64_t>(added.event_id);
                rebuild.lines().add(id, std::move(added));
                break;
            }
            case Kind::LineCorrected: {
                const auto id = static_cast<std::uint64_t>(event_integer(e, "corrects_event_id"));
                if (journal_fields::boolean(e, "removed") == true) {
                    rebuild.lines().remove(id);
                } else if (const auto minor = journal_fields::integer(e, "new_amount_minor")) {
                    if (PendingLine* corrected = rebuild.lines().find(id)) corrected->amount_minor = *minor;
                }
                break;
            }
            case Kind::DiscountApplied: {
                PendingLine* discounted =
                    rebuild.lines().find(static_cast<std::uint64_t>(event_integer(e, "corrects_event_id")));
                if (!discounted) break;
                const auto value = journal_fields::integer(e, "percent");
                discounted->discounts.push_back(Discount{value ? fmt::format("Rabatt {}%", *value) : "Rabatt",
                                                   event_integer(e, "discount_minor")});
                break;
            }
            case Kind::Payment: {
                ReconstructedReceipt attempt;
                attempt.timestamp = std::string(event_text(e, "timestamp"));
                attempt.method = std::string(event_text(e, "method"));
                attempt.amount_minor = event_integer(e, "amount_minor");
                attempt.receipt_number = event_integer(e, "receipt_number");
                attempt.z_period = period;
                rebuild.payment(std::move(attempt), [](auto&&...) {});
                break;
            }
            case Kind::Verification:
                rebuild.answer(receipt_rebuild::read_unit_answer(e),
                               [&](ReconstructedReceipt& receipt, const receipt_rebuild::UnitAnswer* answer,
                                   receipt_rebuild::OpenLines<PendingLine>& lines) {
                    receipt.verified = answer->registered;
                    if (receipt.verified) receipt.control_code = std::string(event_text(e, "control_code"));
                    if (!written_numbers.insert(receipt.receipt_number).second && !receipt.verified) return;
                    lines.take([&](PendingLine&& line) { receipt.lines.push_back(std::move(line)); });
                    write_closed();
                    closed = std::move(receipt);
                });
                break;
            case Kind::Distribution:
                if (closed) closed->electronic = is_electronic_status(event_text(e, "status"));
                break;
            case Kind::XReport:
            case Kind::ZReport:
                write_closed();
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
    write_closed();
    out.close("RegistreringLISTA");
    out.raw("</");
    out.raw(kRoot);
    out.raw(">");
    if (!read) {
        unreadable = read.error().message;
        (void)background.finish();
        return read;
    }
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
    (void)for_each_event(journal_dir, first, last, bit(Kind::Identity), MissingFile::Skip,
                         [&](Kind, std::int64_t, const Event& e, std::string_view) {
                             if (const auto id = event_text(e, "manufacturing_id"); !id.empty())
                                 newest = std::string(id);
                         });
    return newest;
}

base::Result<void, std::string> check_period_files(const std::filesystem::path& journal_dir, std::int64_t first,
                                                   std::int64_t last) {
    auto read = for_each_event(journal_dir, first, last, 0, MissingFile::Fail,
                               [](Kind, std::int64_t, const Event&, std::string_view) {});
    if (!read) return base::fail(std::move(read).error().message);
    return {};
}

base::Result<std::string, std::string> render_skvfs_xml(const std::filesystem::path& journal_dir, std::int64_t first,
                                                        std::int64_t last, const ExportContext& context,
                                                        const ExportTimes& times) {
    if (auto checked = check_context(context); !checked) return base::fail(std::move(checked).error().message);
    std::string document;
    std::optional<std::string> unreadable;
    (void)write_document(
        journal_dir, first, last, context, times,
        [&document](std::string_view bytes) {
            document += bytes;
            return base::Status{};
        },
        unreadable);
    if (unreadable) return base::fail(std::move(*unreadable));
    return document;
}

base::Result<std::filesystem::path, std::string> export_skvfs_xml_to_file(const std::filesystem::path& journal_dir,
                                                                          std::int64_t first, std::int64_t last,
                                                                          const ExportContext& context,
                                                                          const ExportTimes& times,
                                                                          const std::filesystem::path& path) {
    if (auto checked = check_context(context); !checked) return base::fail(std::move(checked).error().message);
    const auto name = [&path](std::size_t taken) {
        if (taken == 0) return path;
        std::filesystem::path numbered = path;
        numbered.replace_filename(
            fmt::format("{}_{}{}", path.stem().string(), taken + 1, path.extension().string()));
        return numbered;
    };
    std::optional<std::string> unreadable;
    auto written = base::create_file_atomic_streamed(name, kExportNames, [&](const base::ByteSink& sink) {
        return write_document(journal_dir, first, last, context, times, sink, unreadable);
    });
    if (unreadable) return base::fail(std::move(*unreadable));
    if (!written) {
        // The writer names the temporary file when that cannot be made; the
        // operator is told of the export's own path.
        const std::string& message = written.error().message;
        const auto reason = message.rfind(": ");
        return base::fail(fmt::format("{}: {}", path.string(),
                                      reason == std::string::npos ? message : message.substr(reason + 2)));
    }
    return std::move(*written);
}

}  // namespace tovarn::skvfs_xml_export
