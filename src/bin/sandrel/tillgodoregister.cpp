#include "src/bin/sandrel/tillgodoregister.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/src/json_plain.hpp"
#include "base/src/quoted.hpp"
#include "src/bin/sandrel/answer.hpp"
#include "src/bin/sandrel/body_bounds.hpp"
#include "src/bin/sandrel/document_answers.hpp"
#include "src/value_document_sqlite_pool.hpp"

namespace sandrel::tillgodoregister {
namespace {

namespace http_util = tovarn::http_util;
using Json = nlohmann::ordered_json;
using tovarn::value_document::ValueDocument;
using tovarn::value_document::ValueDocumentStore;
using tovarn::value_document::ValueDocumentType;
using tovarn::value_document_sqlite::SqliteValueDocumentStore;

// Stores kept open between requests: about as many as requests that arrive
// together from a shop's tills.
constexpr std::size_t kKeptStores = 16;

// A refusal is 409; a values.db another program held locked too long is
// 503, so that the till knows to ask again.
template <typename T>
Answer store_error(const tovarn::value_document::Result<T>& result) {
    return error(result.error().unanswered ? 503 : 409, result.error().message);
}

// The request's fields by name; a body that is not an object has none.
class Fields {
  public:
    explicit Fields(const Json& body) : body_(body) {}

    std::optional<ValueDocumentType> kind(const char* key) const {
        const Json* v = find(key);
        return v != nullptr && v->is_string() ? ValueDocumentType::from_code(v->get<std::string>()) : std::nullopt;
    }
    std::optional<std::int64_t> integer(const char* key) const {
        const Json* v = find(key);
        return v != nullptr ? base::json::as_i64(*v) : std::nullopt;
    }
    std::optional<std::string> text(const char* key) const {
        const Json* v = find(key);
        return v != nullptr && v->is_string() ? std::optional(v->get<std::string>()) : std::nullopt;
    }

  private:
    const Json* find(const char* key) const {
        if (!body_.is_object()) return nullptr;
        const auto it = body_.find(key);
        return it == body_.end() ? nullptr : &*it;
    }

    const Json& body_;
};

Answer documents_answer(const std::vector<ValueDocument>& documents) {
    Json list = Json::array();
    for (const auto& document : documents) list.push_back(tovarn::value_document::value_document_to_json(document));
    return {200, Json{{"documents", std::move(list)}}};
}

Answer answer_get(ValueDocumentStore& store, std::string_view rest) {
    std::vector<std::string_view> segments;
    for (std::size_t from = 0;;) {
        const auto slash = rest.find('/', from);
        segments.push_back(rest.substr(from, slash - from));
        if (slash == std::string_view::npos) break;
        from = slash + 1;
    }
    if (segments.size() != 2) return error(404, "okänd väg");
    const std::string_view first = segments[0];
    const std::string_view second = segments[1];
    if (first == "list") {
        // Any selector that names no kind lists them all, "all" included.
        const auto listed = store.list(ValueDocumentType::from_code(second));
        if (!listed) return store_error(listed);
        return documents_answer(*listed);
    }
    if (first == "outstanding") {
        const auto type = ValueDocumentType::from_code(second);
        if (!type) return error(400, "okänd typ " + base::quoted(second));
        const auto total = store.outstanding_total_minor(*type);
        if (!total) return store_error(total);
        return {200, Json{{"total_minor", *total}}};
    }
    const auto type = ValueDocumentType::from_code(first);
    const auto number = path_number(second);
    if (!type || !number) return error(400, "okänd värdehandling");
    const auto found = store.find(*type, *number);
    if (!found) return store_error(found);
    if (!*found) return error(404, not_found_text(*type, *number));
    return {200, tovarn::value_document::value_document_to_json(**found)};
}

constexpr const char* kNoKind = "okänd typ av värdehandling";
constexpr const char* kNoNumber = "nummer saknas";
constexpr const char* kNoAmount = "belopp saknas";
constexpr const char* kNoTime = "tidpunkt saknas";
constexpr const char* kNoCode = "kod saknas";
constexpr const char* kNoTill = "kassa saknas";
constexpr const char* kNoReceipt = "kvittonummer saknas";

// The till and receipt a reservation or a reserved redemption is for; a till
// program without an identity sends none.
std::optional<tovarn::value_document::Claim> claim(const Fields& fields, const char* receipt_key) {
    auto till = fields.text("till");
    const auto receipt = fields.integer(receipt_key);
    if (!till || till->empty() || !receipt) return std::nullopt;
    return tovarn::value_document::Claim{std::move(*till), *receipt, fields.text("till_id").value_or("")};
}

Answer verification_answer(const tovarn::value_document::Result<tovarn::value_document::ValueDocumentVerification>& checked) {
    if (!checked) return store_error(checked);
    return {200, verify_answer_json(*checked)};
}

// The till a designation is asked for or moved to; none when either is
// missing or empty.
std::optional<tovarn::value_document::TillName> till_name(const Fields& fields) {
    auto designation = fields.text("till");
    auto id = fields.text("till_id");
    if (!designation || designation->empty() || !id) return std::nullopt;
    return tovarn::value_document::TillName{std::move(*designation), std::move(*id)};
}

Answer answer_post(SqliteValueDocumentStore& store, std::string_view operation, const Json& body) {
    const Fields fields(body);
    if (operation == "void" || operation == "codes") {
        const auto type = fields.kind("type");
        if (!type) return error(400, kNoKind);
        const auto number = fields.integer("number");
        if (!number) return error(400, kNoNumber);
        if (operation == "void") {
            const auto voided = store.void_(*type, *number);
            if (!voided) return store_error(voided);
            return {200, Json{{"ok", true}}};
        }
        const auto found = store.find(*type, *number);
        if (!found) return store_error(found);
        if (!*found) return error(404, not_found_text(*type, *number));
        if (!(*found)->outstanding()) {
            return error(409, no_longer_valid_text(*type, *number));
        }
        const auto codes = store.print_codes(**found);
        if (!codes) return store_error(codes);
        return {200, Json{{"qr", codes->first}, {"manual", codes->second}}};
    }
    if (operation == "issue") {
        const auto amount = fields.integer("amount_minor");
        if (!amount) return error(400, kNoAmount);
        if (*amount > tovarn::value_document::kMaxAmountMinor) {
            return error(400, fmt::format("beloppet får vara högst {} öre", tovarn::value_document::kMaxAmountMinor));
        }
        const auto issued_at = fields.text("issued_at");
        if (!issued_at) return error(400, kNoTime);
        const auto type = fields.kind("type");
        if (!type) return error(400, kNoKind);
        const auto issued = store.issue(*type, *amount, *issued_at, fields.integer("issued_on_receipt"),
                                        fields.integer("replaces_number"));
        if (!issued) return store_error(issued);
        return {200, tovarn::value_document::value_document_to_json(*issued)};
    }
    if (operation == "redeem") {
        const auto redeemed_at = fields.text("redeemed_at");
        if (!redeemed_at) return error(400, kNoTime);
        const auto type = fields.kind("type");
        if (!type) return error(400, kNoKind);
        const auto number = fields.integer("number");
        if (!number) return error(400, kNoNumber);
        // With a till the redemption is that till's receipt's, and asked
        // again it answers as it did the first time.
        if (fields.text("till")) {
            const auto holder = claim(fields, "redeemed_on_receipt");
            if (!holder) return error(400, kNoReceipt);
            const auto redeemed = store.redeem_reserved(*type, *number, *holder, *redeemed_at);
            if (!redeemed) return store_error(redeemed);
            return {200, tovarn::value_document::value_document_to_json(*redeemed)};
        }
        const auto redeemed = store.redeem(*type, *number, *redeemed_at, fields.integer("redeemed_on_receipt"));
        if (!redeemed) return store_error(redeemed);
        return {200, tovarn::value_document::value_document_to_json(*redeemed)};
    }
    if (operation == "reserve" || operation == "release") {
        const auto type = fields.kind("type");
        if (!type) return error(400, kNoKind);
        const auto number = fields.integer("number");
        if (!number) return error(400, kNoNumber);
        if (!fields.text("till")) return error(400, kNoTill);
        const auto holder = claim(fields, "receipt_number");
        if (!holder) return error(400, fields.text("till")->empty() ? kNoTill : kNoReceipt);
        if (operation == "release") {
            const auto released = store.release(*type, *number, *holder);
            if (!released) return store_error(released);
            return {200, Json{{"ok", true}}};
        }
        const auto reserved = store.reserve(*type, *number, *holder);
        if (!reserved) return store_error(reserved);
        return {200, tovarn::value_document::value_document_to_json(*reserved)};
    }
    if (operation == "till" || operation == "till/move") {
        const auto till = till_name(fields);
        if (!till) return error(400, kNoTill);
        // A till asking for a designation another holds is refused, a copy
        // of that till's folder too; the operator moves it, to a till named
        // by the identity in its folder.
        if (operation == "till/move" && till->id.empty()) return error(400, kNoTill);
        const auto given = operation == "till" ? store.enrol_till(*till) : store.move_designation(*till);
        if (!given) return store_error(given);
        return {200, Json{{"ok", true}}};
    }
    if (operation == "verify_qr") {
        const auto scanned = fields.text("scanned");
        if (!scanned) return error(400, kNoCode);
        return verification_answer(store.verify_qr(*scanned));
    }
    if (operation == "verify_manual") {
        const auto amount = fields.integer("amount_minor");
        if (!amount) return error(400, kNoAmount);
        const auto code = fields.text("code");
        if (!code) return error(400, kNoCode);
        const auto type = fields.kind("type");
        if (!type) return error(400, kNoKind);
        return verification_answer(store.verify_manual(*type, *amount, *code));
    }
    return error(404, "okänd väg");
}

}  // namespace

Json verify_answer_json(const tovarn::value_document::ValueDocumentVerification& verification) {
    using Verification = tovarn::value_document::ValueDocumentVerification;
    if (const auto* valid = std::get_if<Verification::Valid>(&verification.value)) {
        return Json{{"ok", Json{{"type", valid->doc_type.code()},
                                {"number", valid->number},
                                {"amount_minor", valid->amount_minor}}}};
    }
    return Json{{"refused", std::get<Verification::Refused>(verification.value).reason}};
}

bool route(const tovarn::tcp::Socket& connection, http_util::BufferedReader& reader,
           const http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths) {
    constexpr std::string_view kPrefix = "/vd/";
    if (!head.path.starts_with(kPrefix)) return false;
    const int fd = connection.fd();
    // Tills ask many small questions at once; a store kept open answers them
    // without opening values.db anew for each.
    static tovarn::value_document_sqlite::SqliteValueDocumentStorePool stores(kKeptStores);
    auto opened = stores.acquire(paths.values_db_path);
    if (!opened) {
        http_util::write_error(fd, 500, opened.error().message);
        return true;
    }
    SqliteValueDocumentStore& store = **opened;
    const std::string_view rest = std::string_view(head.path).substr(kPrefix.size());
    if (head.method == "GET") {
        write_answer(fd, answer_get(store, rest));
    } else if (head.method == "POST") {
        // The body comes first: a bad one is refused whatever the path names.
        const auto body = http_util::read_json_body(reader, head.content_length, body_bounds::kRoutes.value_document);
        write_answer(fd, body ? answer_post(store, rest, *body) : error(body.error().status, body.error().message));
    } else {
        http_util::write_error(fd, 405, "Method Not Allowed");
    }
    return true;
}

}  // namespace sandrel::tillgodoregister
