#include "src/bin/sandrel/varden.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/src/quoted.hpp"
#include "src/bin/sandrel/document_answers.hpp"
#include "src/bin/sandrel/editor_lock.hpp"
#include "src/bin/sandrel/logga.hpp"
#include "src/company_info.hpp"
#include "src/printer_http_sink.hpp"
#include "src/receipt_layout/vardehandling.hpp"
#include "src/till_config.hpp"
#include "src/value_document_qr.hpp"
#include "src/value_document_sqlite.hpp"

namespace sandrel::varden {
namespace {

namespace http_util = tovarn::http_util;
using Json = nlohmann::ordered_json;
using tovarn::value_document::ValueDocument;
using tovarn::value_document::ValueDocumentType;
using tovarn::value_document_sqlite::SqliteValueDocumentStore;

constexpr std::string_view kPrefix = "/value_documents";
constexpr std::uint32_t kFeedLines = 4;
// A payment takes seconds: a hold older than this belongs to a till that
// stopped or lost the register, and the operator is told.
constexpr std::int64_t kLongHoldSeconds = 15 * 60;

void write_ok(int fd) { http_util::write_json(fd, Json{{"ok", true}}); }

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string age_text(std::int64_t seconds) {
    if (seconds < 60 * 60) return fmt::format("{} min", seconds / 60);
    return fmt::format("{} tim {} min", seconds / 3600, seconds / 60 % 60);
}

std::string name_of(ValueDocumentType type, std::int64_t number) {
    return fmt::format("{} {}", type.display_name(), number);
}

Json claim_json(const tovarn::value_document::Claim& claim) {
    return Json{{"till", claim.till}, {"receipt_number", claim.receipt_number}};
}

// Which till holds or redeemed each document, and the warnings about holds
// that last and redemptions the register refused.
struct ClaimsView {
    std::map<std::pair<std::string, std::int64_t>, SqliteValueDocumentStore::StoredClaim> by_document;
    Json conflicts = Json::array();
    Json warnings = Json::array();
};

tovarn::value_document::Result<ClaimsView> claims_view(SqliteValueDocumentStore& store) {
    ClaimsView view;
    const auto claims = store.claims();
    if (!claims) return base::fail(claims.error());
    const std::int64_t now = unix_now();
    for (const auto& held : *claims) {
        view.by_document[{std::string(held.doc_type.code()), held.number}] = held.stored;
        const std::int64_t age = now - held.stored.held_at;
        if (held.stored.redeemed || (held.stored.held_at > 0 && age < kLongHoldSeconds)) continue;
        view.warnings.push_back(fmt::format(
            "{} hålls av kassa {} (kvitto {}){} - släpp den bara om kassan inte kommer tillbaka och kvittot inte "
            "betalades med den",
            name_of(held.doc_type, held.number), held.stored.claim.till, held.stored.claim.receipt_number,
            held.stored.held_at > 0 ? " sedan " + age_text(age) : std::string()));
    }
    const auto conflicts = store.conflicts();
    if (!conflicts) return base::fail(conflicts.error());
    for (const auto& c : *conflicts) {
        Json row = claim_json(c.claim);
        row["type"] = std::string(c.doc_type.code());
        row["type_name"] = std::string(c.doc_type.display_name());
        row["number"] = c.number;
        row["age_seconds"] = now - c.noted_at;
        row["error"] = c.message;
        view.conflicts.push_back(std::move(row));
        view.warnings.push_back(fmt::format("{}: kvitto {} i kassa {} betalades med den men registret vägrade "
                                            "inlösen: {}",
                                            name_of(c.doc_type, c.number), c.claim.receipt_number, c.claim.till,
                                            c.message));
    }
    return view;
}

void write_list(int fd, SqliteValueDocumentStore& store) {
    const auto documents = store.list(std::nullopt);
    if (!documents) return http_util::write_error(fd, 500, documents.error().message);
    const auto view = claims_view(store);
    if (!view) return http_util::write_error(fd, 500, view.error().message);
    const std::int64_t now = unix_now();
    Json list = Json::array();
    for (const auto& document : *documents) {
        Json row = document_to_json(document);
        const auto claim = view->by_document.find({std::string(document.doc_type.code()), document.number});
        if (claim != view->by_document.end() && claim->second.redeemed) {
            // Receipt numbers are each till's own: the till says whose.
            if (document.redeemed_at) row["redeemed_on_till"] = claim->second.claim.till;
        } else if (claim != view->by_document.end() && document.outstanding()) {
            Json held = claim_json(claim->second.claim);
            held["age_seconds"] = claim->second.held_at > 0 ? Json(now - claim->second.held_at) : Json(nullptr);
            row["held_by"] = std::move(held);
        }
        list.push_back(std::move(row));
    }
    // A total the store cannot sum is shown as unknown, with the reason,
    // never as nothing outstanding.
    Json totals = Json::object();
    Json errors = Json::object();
    for (const auto type : ValueDocumentType::kAll) {
        const std::string code(ValueDocumentType(type).code());
        const auto total = store.outstanding_total_minor(type);
        totals[code] = total ? Json(*total) : Json(nullptr);
        if (!total) errors[code] = total.error().message;
    }
    Json answer{{"documents", std::move(list)}, {"outstanding_minor", std::move(totals)}};
    if (!errors.empty()) answer["outstanding_errors"] = std::move(errors);
    if (!view->conflicts.empty()) answer["conflicts"] = view->conflicts;
    if (!view->warnings.empty()) answer["warnings"] = view->warnings;
    http_util::write_json(fd, answer);
}

void reprint(int fd, SqliteValueDocumentStore& store, ValueDocumentType type, std::int64_t number,
             const tovarn::data_paths::DataPaths& paths) {
    const auto found = store.find(type, number);
    if (!found) return http_util::write_error(fd, 500, found.error().message);
    if (!*found) return http_util::write_error(fd, 404, not_found_text(type, number));
    const ValueDocument& document = **found;
    if (!document.outstanding()) return http_util::write_error(fd, 409, no_longer_valid_text(type, number));
    const auto key = store.signing_key();
    if (!key) return http_util::write_error(fd, 500, key.error().message);

    auto company = tovarn::company_info::CompanyInfo::load(paths.company_info_path);
    const tovarn::company_info::CompanyInfo info = company ? std::move(*company) : tovarn::company_info::CompanyInfo{};
    const auto till = tovarn::till_config::TillConfig::new_(info.organization.legalName, info.organization.taxID,
                                                            info.posId);
    if (!till) {
        return http_util::write_error(fd, 500, "företagsuppgifterna är ofullständiga: " + till.error().message);
    }
    const auto layout = tovarn::receipt_layout::vardehandling::build_value_document_layout(
        document, tovarn::value_document_qr::qr_payload(document, *key),
        tovarn::value_document_qr::manual_code(document, *key), info, *till);
    const auto base_url = logga::printer_base_url(paths.printer_service_path);
    if (!base_url) return http_util::write_error(fd, 502, base_url.error());
    if (!tovarn::printer_http_sink::http_post_print_layout(*base_url)(layout)) {
        return http_util::write_error(fd, 502, "skrivaren svarade inte - handlingen finns kvar i registret");
    }
    (void)tovarn::printer_http_sink::http_post_feed_cut(*base_url, kFeedLines, true);
    write_ok(fd);
}

void act(int fd, SqliteValueDocumentStore& store, const std::vector<std::string_view>& segments,
         const tovarn::data_paths::DataPaths& paths) {
    const auto type = ValueDocumentType::from_code(segments[0]);
    if (!type) return http_util::write_error(fd, 400, "okänd typ " + base::quoted(segments[0]));
    const auto number = path_number(segments[1]);
    if (!number) return http_util::write_error(fd, 400, "numret måste vara ett heltal");
    if (segments[2] == "void") {
        const std::lock_guard lock(editor_lock);
        const auto voided = store.void_(*type, *number);
        if (!voided) return http_util::write_error(fd, 409, voided.error().message);
        return write_ok(fd);
    }
    if (segments[2] == "reprint") return reprint(fd, store, *type, *number, paths);
    if (segments[2] == "release") {
        // The operator's word that the holding till will not come back for
        // it: the note is free for any receipt again.
        const auto released = store.release_hold(*type, *number);
        if (!released) return http_util::write_error(fd, 500, released.error().message);
        if (!*released) {
            return http_util::write_error(fd, 409, fmt::format("{} hålls inte av någon kassa", name_of(*type, *number)));
        }
        return write_ok(fd);
    }
    http_util::write_error(fd, 404, "okänd åtgärd " + base::quoted(segments[2]));
}

}  // namespace

Json document_to_json(const ValueDocument& document) {
    const Json plain = tovarn::value_document::value_document_to_json(document);
    Json json;
    for (const auto& [key, value] : plain.items()) {
        json[key] = value;
        if (key == "type") json["type_name"] = std::string(document.doc_type.display_name());
    }
    json["outstanding"] = document.outstanding();
    return json;
}

bool route(const tovarn::tcp::Socket& connection, http_util::BufferedReader&, const http_util::RequestHead& head,
           const tovarn::data_paths::DataPaths& paths) {
    std::string_view rest = head.path;
    if (rest != kPrefix && !rest.starts_with(std::string(kPrefix) + "/")) return false;
    const int fd = connection.fd();
    auto store = SqliteValueDocumentStore::open(paths.values_db_path);
    if (!store) {
        http_util::write_error(fd, 500, store.error().message);
        return true;
    }
    while (rest.starts_with(kPrefix)) rest.remove_prefix(kPrefix.size());
    std::vector<std::string_view> segments;
    for (std::size_t from = 0; from <= rest.size();) {
        const auto slash = std::min(rest.find('/', from), rest.size());
        if (slash > from) segments.push_back(rest.substr(from, slash - from));
        from = slash + 1;
    }
    if (head.method == "GET" && segments.empty()) {
        write_list(fd, *store);
    } else if (head.method == "POST" && segments.size() == 3) {
        act(fd, *store, segments, paths);
    } else {
        http_util::write_error(fd, 404, "okänd värdehandlingsväg");
    }
    return true;
}

}  // namespace sandrel::varden
