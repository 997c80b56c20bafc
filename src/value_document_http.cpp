#include "src/value_document_http.hpp"

#include <memory>
#include <utility>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include "base/src/config_file.hpp"
#include "base/src/json_plain.hpp"
#include "base/src/utf8.hpp"

namespace tovarn::value_document_http {
namespace {

using Json = nlohmann::ordered_json;
using value_document::DocumentCodes;
using value_document::Result;
using value_document::ValueDocument;
using value_document::ValueDocumentError;
using value_document::ValueDocumentType;
using value_document::ValueDocumentVerification;

constexpr std::string_view kInvalidAnswer = "ogiltigt svar från tillgodoregistret";

ValueDocumentError error(std::string message) { return ValueDocumentError{std::move(message)}; }

// An absent number goes out as null, never left out.
Json or_null(std::optional<std::int64_t> value) { return value ? Json(*value) : Json(nullptr); }

std::string document_path(ValueDocumentType type, std::int64_t number) {
    return fmt::format("{}/{}", type.code(), number);
}

const Json* member(const Json& answer, const char* key) {
    if (!answer.is_object()) return nullptr;
    const auto it = answer.find(key);
    return it == answer.end() ? nullptr : &*it;
}

const std::string* string_member(const Json& answer, const char* key) {
    const Json* value = member(answer, key);
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<std::int64_t> int_member(const Json& answer, const char* key) {
    const Json* value = member(answer, key);
    return value != nullptr ? base::json::as_i64(*value) : std::nullopt;
}

// The register's own refusal comes first, whatever else the answer holds.
Result<ValueDocumentVerification> verification(const Json& answer) {
    if (const std::string* reason = string_member(answer, "refused")) {
        return ValueDocumentVerification{ValueDocumentVerification::Refused{*reason}};
    }
    const Json* ok = member(answer, "ok");
    if (ok != nullptr && ok->is_object()) {
        const std::string* code = string_member(*ok, "type");
        const auto type = code != nullptr ? ValueDocumentType::from_code(*code) : std::nullopt;
        const auto number = int_member(*ok, "number");
        const auto amount = int_member(*ok, "amount_minor");
        if (type && number && amount) {
            return ValueDocumentVerification{ValueDocumentVerification::Valid{*type, *number, *amount}};
        }
    }
    return base::fail(error(std::string(kInvalidAnswer)));
}

Result<ValueDocumentVerification> verification_answer(Result<std::optional<Json>> answer) {
    if (!answer) return base::fail(std::move(answer).error());
    if (!*answer) return base::fail(error("tillgodoregistret saknar kontrolltjänst"));
    return verification(**answer);
}

// The answer's document, or the 404 text of the operation.
Result<ValueDocument> document_answer(Result<std::optional<Json>> answer, const char* not_there) {
    if (!answer) return base::fail(std::move(answer).error());
    if (!*answer) return base::fail(error(not_there));
    return value_document::value_document_from_json(**answer);
}

bool is_loopback_host(std::string host) {
    for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (host == "localhost") return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        in6_addr v6{};
        const std::string inner = host.substr(1, host.size() - 2);
        return ::inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
    }
    return false;
}

}  // namespace

bool sends_key_in_clear(std::string_view endpoint) {
    if (!endpoint.starts_with("http://")) return false;
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    char* host = nullptr;
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(endpoint).c_str(), 0) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        return true;  // a host that cannot be read cannot be shown to be this machine
    }
    const bool loopback = is_loopback_host(host);
    curl_free(host);
    return !loopback;
}

Result<HttpValueDocumentStore> HttpValueDocumentStore::new_(std::string_view endpoint, std::string_view key) {
    auto client = base::http::Client::create({kTimeout});
    if (!client) return base::fail(error(fmt::format("HTTP-klient: {}", client.error().message)));
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.remove_suffix(1);
    return HttpValueDocumentStore(std::string(endpoint), std::string(base::utf8::trim(key)),
                                  std::move(client).value());
}

Result<std::optional<Json>> HttpValueDocumentStore::call(const std::string& path, const Json* body) {
    return interpret(exchange(path, body, {}));
}

Result<std::optional<Json>> HttpValueDocumentStore::call_repeatable(const std::string& path, const Json& body) {
    const base::http::RequestOptions options{std::chrono::milliseconds(kChangeTimeout), false};
    auto response = exchange(path, &body, options);
    // Whether the register acted cannot be told from a lost answer; the same
    // request again gets the answer the first one would have had.
    if (!response) response = exchange(path, &body, options);
    return interpret(std::move(response));
}

base::Result<base::http::Response, base::http::HttpError> HttpValueDocumentStore::exchange(
    const std::string& path, const Json* body, const base::http::RequestOptions& options) {
    base::http::Request request;
    request.url = fmt::format("{}/vd/{}", endpoint_, path);
    request.headers.push_back({"Authorization", "Bearer " + key_});
    if (body != nullptr) {
        request.method = "POST";
        request.headers.push_back({"Content-Type", "application/json"});
        // Scanned and typed text may hold any bytes; what the register gets
        // is always valid JSON, with U+FFFD for what was not UTF-8.
        request.body = base::compact_json(*body);
    }
    return client_.send(request, options);
}

Result<std::optional<Json>> HttpValueDocumentStore::interpret(
    base::Result<base::http::Response, base::http::HttpError> response) const {
    if (!response) {
        return base::fail(ValueDocumentError{
            fmt::format("tillgodoregistret på {} svarar inte: {}", endpoint_, response.error().message), true});
    }
    if (response->status == 404) return std::optional<Json>();
    constexpr std::string_view kKeyRefused =
        "huvudkassan godtog inte kassanyckeln (\"key\" under \"value_documents\")";
    // The register's password lock answers a refused till key with 401 and a
    // plain-text page; the operator needs the same hint as for 403.
    if (response->status == 401) return base::fail(error(std::string(kKeyRefused)));
    Json answer;
    try {
        answer = Json::parse(response->body);
    } catch (const Json::parse_error& e) {
        return base::fail(error(fmt::format("{}: {}", kInvalidAnswer, e.what())));
    }
    if (response->status == 403) return base::fail(error(std::string(kKeyRefused)));
    if (response->status >= 200 && response->status <= 299) return std::optional<Json>(std::move(answer));
    // A register that could not do the work (its file busy, its store not
    // open) has not refused the request: it may be asked again.
    const bool unanswered = response->status >= 500;
    if (const std::string* text = string_member(answer, "error")) {
        return base::fail(ValueDocumentError{*text, unanswered});
    }
    return base::fail(ValueDocumentError{"okänt fel från tillgodoregistret", unanswered});
}

Result<ValueDocument> HttpValueDocumentStore::issue(ValueDocumentType type, std::int64_t amount_minor,
                                                    const std::string& issued_at,
                                                    std::optional<std::int64_t> issued_on_receipt,
                                                    std::optional<std::int64_t> replaces_number) {
    Json body = Json::object();
    body["type"] = type.code();
    body["amount_minor"] = amount_minor;
    body["issued_at"] = issued_at;
    body["issued_on_receipt"] = or_null(issued_on_receipt);
    body["replaces_number"] = or_null(replaces_number);
    return document_answer(call("issue", &body), "värdehandlingen finns inte");
}

Result<std::optional<ValueDocument>> HttpValueDocumentStore::find(ValueDocumentType type, std::int64_t number) {
    auto answer = call(document_path(type, number), nullptr);
    if (!answer) return base::fail(std::move(answer).error());
    if (!*answer) return std::optional<ValueDocument>();
    auto document = value_document::value_document_from_json(**answer);
    if (!document) return base::fail(std::move(document).error());
    return std::optional<ValueDocument>(std::move(document).value());
}

Result<ValueDocument> HttpValueDocumentStore::redeem(ValueDocumentType type, std::int64_t number,
                                                     const std::string& redeemed_at,
                                                     std::optional<std::int64_t> redeemed_on_receipt) {
    Json body = Json::object();
    body["type"] = type.code();
    body["number"] = number;
    body["redeemed_at"] = redeemed_at;
    body["redeemed_on_receipt"] = or_null(redeemed_on_receipt);
    return document_answer(call("redeem", &body), "värdehandlingen finns inte");
}

namespace {

Json claim_body(ValueDocumentType type, std::int64_t number, const value_document::Claim& claim) {
    Json body = Json::object();
    body["type"] = type.code();
    body["number"] = number;
    body["till"] = claim.till;
    body["receipt_number"] = claim.receipt_number;
    body["till_id"] = claim.till_id;
    return body;
}

}  // namespace

Result<ValueDocument> HttpValueDocumentStore::reserve(ValueDocumentType type, std::int64_t number,
                                                      const value_document::Claim& claim) {
    return document_answer(call_repeatable("reserve", claim_body(type, number, claim)),
                           "tillgodoregistret kan inte reservera - uppdatera huvudkassan");
}

Result<ValueDocument> HttpValueDocumentStore::redeem_reserved(ValueDocumentType type, std::int64_t number,
                                                              const value_document::Claim& claim,
                                                              const std::string& redeemed_at) {
    Json body = Json::object();
    body["type"] = type.code();
    body["number"] = number;
    body["redeemed_at"] = redeemed_at;
    body["redeemed_on_receipt"] = claim.receipt_number;
    body["till"] = claim.till;
    body["till_id"] = claim.till_id;
    return document_answer(call_repeatable("redeem", body), "värdehandlingen finns inte");
}

Result<void> HttpValueDocumentStore::enrol_till(const value_document::TillName& till) {
    Json body = Json::object();
    body["till"] = till.designation;
    body["till_id"] = till.id;
    // Asked once with the short time-out: it is asked at start-up, and
    // every hold asks again.
    auto answer = call("till", &body);
    if (!answer) return base::fail(std::move(answer).error());
    return {};
}

Result<void> HttpValueDocumentStore::release(ValueDocumentType type, std::int64_t number,
                                             const value_document::Claim& claim) {
    auto answer = call_repeatable("release", claim_body(type, number, claim));
    if (!answer) return base::fail(std::move(answer).error());
    if (!*answer) return base::fail(error("tillgodoregistret kan inte reservera - uppdatera huvudkassan"));
    return {};
}

Result<void> HttpValueDocumentStore::void_(ValueDocumentType type, std::int64_t number) {
    Json body = Json::object();
    body["type"] = type.code();
    body["number"] = number;
    auto answer = call("void", &body);
    if (!answer) return base::fail(std::move(answer).error());
    if (!*answer) return base::fail(error("värdehandlingen finns inte"));
    return {};
}

Result<std::vector<ValueDocument>> HttpValueDocumentStore::list(std::optional<ValueDocumentType> type) {
    auto answer = call(fmt::format("list/{}", type ? type->code() : "all"), nullptr);
    if (!answer) return base::fail(std::move(answer).error());
    if (!*answer) return base::fail(error("tillgodoregistret saknar listning"));
    const Json* items = member(**answer, "documents");
    if (items == nullptr || !items->is_array()) {
        return base::fail(error("tillgodoregistret svarade utan \"documents\""));
    }
    std::vector<ValueDocument> documents;
    documents.reserve(items->size());
    for (const Json& item : *items) {
        auto document = value_document::value_document_from_json(item);
        if (!document) return base::fail(std::move(document).error());
        documents.push_back(std::move(document).value());
    }
    return documents;
}

Result<std::int64_t> HttpValueDocumentStore::outstanding_total_minor(ValueDocumentType type) {
    auto answer = call(fmt::format("outstanding/{}", type.code()), nullptr);
    if (!answer) return base::fail(std::move(answer).error());
    if (!*answer) return base::fail(error("tillgodoregistret saknar saldo"));
    const auto total = int_member(**answer, "total_minor");
    if (!total) return base::fail(error(std::string(kInvalidAnswer)));
    return *total;
}

Result<std::string> HttpValueDocumentStore::signing_key() {
    return base::fail(error("signeringsnyckeln finns bara på huvudkassan"));
}

Result<ValueDocumentVerification> HttpValueDocumentStore::verify_qr(const std::string& scanned) {
    Json body = Json::object();
    body["scanned"] = scanned;
    return verification_answer(call("verify_qr", &body));
}

Result<ValueDocumentVerification> HttpValueDocumentStore::verify_manual(ValueDocumentType type,
                                                                        std::int64_t amount_minor,
                                                                        const std::string& typed_code) {
    Json body = Json::object();
    body["type"] = type.code();
    body["amount_minor"] = amount_minor;
    body["code"] = typed_code;
    return verification_answer(call("verify_manual", &body));
}

Result<DocumentCodes> HttpValueDocumentStore::print_codes(const ValueDocument& document) {
    Json body = Json::object();
    body["type"] = document.doc_type.code();
    body["number"] = document.number;
    auto answer = call("codes", &body);
    if (!answer) return base::fail(std::move(answer).error());
    if (!*answer) return base::fail(error("värdehandlingen finns inte"));
    const std::string* qr = string_member(**answer, "qr");
    const std::string* manual = string_member(**answer, "manual");
    if (qr == nullptr || manual == nullptr) return base::fail(error(std::string(kInvalidAnswer)));
    return DocumentCodes{*qr, *manual};
}

}  // namespace tovarn::value_document_http
