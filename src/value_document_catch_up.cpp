#include "src/value_document_catch_up.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/file_io.hpp"
#include "src/journal.hpp"
#include "src/value_document_sqlite.hpp"

namespace tovarn::value_document_catch_up {
namespace {

using Json = nlohmann::json;
using value_document::ValueDocument;
using value_document::ValueDocumentType;

std::optional<std::int64_t> integer(const Json& line, const char* key) {
    const auto it = line.find(key);
    if (it == line.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

std::string text(const Json& line, const char* key) {
    const auto it = line.find(key);
    return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void note_number(JournalDocuments& found, ValueDocumentType type, std::int64_t number) {
    auto& highest = found.highest[static_cast<std::size_t>(ValueDocumentType::Value(type))];
    highest = std::max(highest, number);
}

// One line that names a value document: only those are parsed.
void read_line(std::string_view bytes, JournalDocuments& found) {
    const Json line = Json::parse(bytes, nullptr, false);
    if (!line.is_object()) return;
    const auto type = ValueDocumentType::from_code(text(line, "value_document_type"));
    const auto number = integer(line, "value_document_number");
    if (!type || !number) return;
    note_number(found, *type, *number);
    if (text(line, "event_type") != "VALUE_DOCUMENT") return;
    const std::string step = text(line, "step");
    const auto receipt = integer(line, "receipt_number");
    if (!receipt) return;
    if (step == "REDEEMED") {
        found.redeemed.push_back({*type, *number, *receipt, text(line, "timestamp")});
    } else if (step == "REMAINDER_ISSUED") {
        const auto issued = integer(line, "issued_number");
        const auto amount = integer(line, "amount_minor");
        if (!issued || !amount || *amount < 1) return;
        note_number(found, *type, *issued);
        ValueDocument d;
        d.doc_type = *type;
        d.number = *issued;
        d.amount_minor = *amount;
        d.issued_at = text(line, "timestamp");
        d.issued_on_receipt = *receipt;
        d.replaces_number = *number;
        found.issued.push_back(std::move(d));
    }
}

std::string name_of(ValueDocumentType type, std::int64_t number) {
    return fmt::format("{} {}", type.display_name(), number);
}

std::string issued_text(const ValueDocument& d) {
    return fmt::format("{} på {} öre utfärdat på kvitto {}", name_of(d.doc_type, d.number), d.amount_minor,
                       d.issued_on_receipt.value_or(0));
}

}  // namespace

std::vector<std::string> apply_to_own(value_document_sqlite::SqliteValueDocumentStore& store,
                                      const JournalDocuments& journal, const value_document::Claim& till) {
    constexpr std::string_view kDone = "Tillgodoregistret (values.db) kompletterat enligt journalen: ";
    std::vector<std::string> lines;
    const auto failed = [&](const std::string& what, const value_document::ValueDocumentError& e) {
        lines.push_back(fmt::format("VARNING: values.db kunde inte kompletteras enligt journalen ({}): {}", what,
                                    e.message));
    };
    // The numbers first: nothing issued from here on may take one the journal shows.
    for (const auto type : ValueDocumentType::kAll) {
        const std::int64_t highest = journal.highest[static_cast<std::size_t>(type)];
        if (highest <= 0) continue;
        const auto raised = store.raise_series(type, highest + 1);
        const std::string name = fmt::format("nästa {}-nummer", ValueDocumentType(type).display_name());
        if (!raised) {
            failed(name, raised.error());
        } else if (*raised) {
            lines.push_back(fmt::format("{}{} höjt från {} till {}", kDone, name, **raised, highest + 1));
        }
    }
    // Looked up first: a register that is up to date is only read.
    for (const ValueDocument& d : journal.issued) {
        const auto found = store.find(d.doc_type, d.number);
        if (!found) {
            failed(issued_text(d), found.error());
            continue;
        }
        if (*found) {
            if ((*found)->amount_minor != d.amount_minor || (*found)->issued_on_receipt != d.issued_on_receipt) {
                lines.push_back(fmt::format("VARNING: journalen visar {} men values.db har ett annat med samma "
                                            "nummer ({} öre, kvitto {})",
                                            issued_text(d), (*found)->amount_minor,
                                            (*found)->issued_on_receipt.value_or(0)));
            }
            continue;
        }
        const auto restored = store.restore_issued(d);
        if (!restored) {
            failed(issued_text(d), restored.error());
        } else if (*restored) {
            lines.push_back(std::string(kDone) + issued_text(d));
        }
    }
    for (const auto& r : journal.redeemed) {
        const std::string what = fmt::format("{} inlöst på kvitto {}", name_of(r.doc_type, r.number), r.receipt_number);
        const auto found = store.find(r.doc_type, r.number);
        if (!found) {
            failed(what, found.error());
            continue;
        }
        if (!*found || !(*found)->outstanding()) continue;
        const value_document::Claim claim{till.till, r.receipt_number, till.till_id};
        const auto restored = store.restore_redeemed(r.doc_type, r.number, r.at, claim);
        if (!restored) {
            failed(what, restored.error());
        } else if (*restored) {
            lines.push_back(std::string(kDone) + what);
        }
    }
    return lines;
}

std::vector<std::string> compare(value_document::ValueDocumentStore& store, const JournalDocuments& journal) {
    std::vector<std::string> lines;
    const auto differs = [&](const std::string& what, const std::string& register_has) {
        lines.push_back(fmt::format("VARNING: journalen visar {} men tillgodoregistret {}", what, register_has));
    };
    for (const ValueDocument& d : journal.issued) {
        const auto found = store.find(d.doc_type, d.number);
        if (!found) return lines;  // out of reach: nothing to compare with now
        if (!*found) {
            differs(issued_text(d), "saknar det");
        } else if ((*found)->amount_minor != d.amount_minor) {
            differs(issued_text(d), fmt::format("har det på {} öre", (*found)->amount_minor));
        }
    }
    for (const auto& r : journal.redeemed) {
        const auto found = store.find(r.doc_type, r.number);
        if (!found) return lines;
        const std::string what = fmt::format("{} inlöst på kvitto {}", name_of(r.doc_type, r.number), r.receipt_number);
        if (!*found) {
            differs(what, "saknar det");
        } else if ((*found)->outstanding()) {
            differs(what, "har det som giltigt");
        }
    }
    return lines;
}

JournalDocuments read_journal(const std::filesystem::path& journal_dir) {
    constexpr std::string_view kMark = "\"value_document_number\"";
    std::vector<std::int64_t> periods;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(journal_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (const auto period = journal::period_of_file_name(it->path().filename().string())) periods.push_back(*period);
    }
    std::sort(periods.begin(), periods.end());
    JournalDocuments found;
    for (const std::int64_t period : periods) {
        const auto bytes = base::read_file_bytes(journal_dir / journal::period_file_name(period));
        if (!bytes) continue;
        const std::string_view all = bytes->view();
        for (auto at = all.find(kMark); at != std::string_view::npos;) {
            const auto begin = all.rfind('\n', at);
            const auto from = begin == std::string_view::npos ? 0 : begin + 1;
            const auto end = std::min(all.find('\n', at), all.size());
            read_line(all.substr(from, end - from), found);
            at = all.find(kMark, end);
        }
    }
    return found;
}

}  // namespace tovarn::value_document_catch_up
