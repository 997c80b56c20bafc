#include "src/value_document.hpp"

#include <fmt/format.h>

#include "base/src/json_plain.hpp"
#include "base/src/quoted.hpp"
#include "src/value_document_qr.hpp"

namespace tovarn::value_document {
namespace {

using Json = nlohmann::ordered_json;

base::Unexpected<ValueDocumentError> no_register() {
    return base::fail(ValueDocumentError{std::string(NoValueDocumentStore::kNoRegister)});
}

template <typename T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<std::int64_t> optional_int(const Json& object, const char* key) {
    const Json* v = member(object, key);
    return v ? base::json::as_i64(*v) : std::nullopt;
}

std::optional<std::string> optional_text(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

}  // namespace

std::string_view ValueDocumentType::code() const {
    switch (value_) {
        case Credit:
            return "credit";
        case GiftCard:
            return "gift_card";
        case Bonus:
            return "bonus";
    }
    return "credit";
}

std::string_view ValueDocumentType::display_name() const {
    switch (value_) {
        case Credit:
            return "TILLGODOKVITTO";
        case GiftCard:
            return "PRESENTKORT";
        case Bonus:
            return "BONUSCHECK";
    }
    return "TILLGODOKVITTO";
}

std::string_view ValueDocumentType::definite_name() const {
    switch (value_) {
        case Credit:
            return "Tillgodokvittot";
        case GiftCard:
            return "Presentkortet";
        case Bonus:
            return "Bonuschecken";
    }
    return "Tillgodokvittot";
}

std::optional<ValueDocumentType> ValueDocumentType::from_code(std::string_view code) {
    for (Value v : kAll) {
        if (ValueDocumentType(v).code() == code) return ValueDocumentType(v);
    }
    return std::nullopt;
}

Result<ValueDocumentVerification> ValueDocumentStore::verify_qr(const std::string& scanned) {
    auto key = signing_key();
    if (!key) return base::fail(std::move(key).error());
    auto verdict = value_document_qr::parse_qr(scanned, *key);
    if (!verdict) return ValueDocumentVerification{ValueDocumentVerification::Refused{"ingen värdehandling"}};
    return std::move(*verdict);
}

Result<ValueDocumentVerification> ValueDocumentStore::verify_manual(ValueDocumentType type,
                                                                    std::int64_t amount_minor,
                                                                    const std::string& typed_code) {
    auto key = signing_key();
    if (!key) return base::fail(std::move(key).error());
    return value_document_qr::verify_manual(type, amount_minor, typed_code, *key);
}

Result<DocumentCodes> ValueDocumentStore::print_codes(const ValueDocument& document) {
    auto key = signing_key();
    if (!key) return base::fail(std::move(key).error());
    return DocumentCodes{value_document_qr::qr_payload(document, *key), value_document_qr::manual_code(document, *key)};
}

Result<ValueDocument> NoValueDocumentStore::issue(ValueDocumentType, std::int64_t, const std::string&,
                                                  std::optional<std::int64_t>, std::optional<std::int64_t>) {
    return no_register();
}

Result<std::optional<ValueDocument>> NoValueDocumentStore::find(ValueDocumentType, std::int64_t) {
    return std::optional<ValueDocument>();
}

Result<ValueDocument> NoValueDocumentStore::redeem(ValueDocumentType, std::int64_t, const std::string&,
                                                   std::optional<std::int64_t>) {
    return no_register();
}

Result<void> NoValueDocumentStore::void_(ValueDocumentType, std::int64_t) {
    return no_register();
}

Result<ValueDocument> NoValueDocumentStore::reserve(ValueDocumentType, std::int64_t, const Claim&) {
    return no_register();
}

Result<ValueDocument> NoValueDocumentStore::redeem_reserved(ValueDocumentType, std::int64_t, const Claim&,
                                                            const std::string&) {
    return no_register();
}

Result<void> NoValueDocumentStore::release(ValueDocumentType, std::int64_t, const Claim&) {
    return no_register();
}

Result<std::vector<ValueDocument>> NoValueDocumentStore::list(std::optional<ValueDocumentType>) {
    return std::vector<ValueDocument>();
}

Result<std::int64_t> NoValueDocumentStore::outstanding_total_minor(ValueDocumentType) {
    return std::int64_t{0};
}

Result<std::string> NoValueDocumentStore::signing_key() {
    return no_register();
}

Json value_document_to_json(const ValueDocument& d) {
    Json json = Json::object();
    json["type"] = d.doc_type.code();
    json["number"] = d.number;
    json["amount_minor"] = d.amount_minor;
    json["issued_at"] = d.issued_at;
    json["issued_on_receipt"] = or_null(d.issued_on_receipt);
    json["redeemed_at"] = or_null(d.redeemed_at);
    json["redeemed_on_receipt"] = or_null(d.redeemed_on_receipt);
    json["replaces_number"] = or_null(d.replaces_number);
    json["valid_until"] = or_null(d.valid_until);
    json["voided"] = d.voided;
    return json;
}

Result<ValueDocument> value_document_from_json(const Json& value) {
    static const Json kEmpty = Json::object();
    const Json& object = value.is_object() ? value : kEmpty;

    const auto type_code = optional_text(object, "type");
    const auto type = type_code ? ValueDocumentType::from_code(*type_code) : std::nullopt;
    if (!type) return base::fail(ValueDocumentError{"okänd typ av värdehandling"});
    const auto number = optional_int(object, "number");
    if (!number) return base::fail(ValueDocumentError{"nummer saknas"});
    const auto amount = optional_int(object, "amount_minor");
    if (!amount) return base::fail(ValueDocumentError{"belopp saknas"});

    ValueDocument d;
    d.doc_type = *type;
    d.number = *number;
    d.amount_minor = *amount;
    d.issued_at = optional_text(object, "issued_at").value_or("");
    d.issued_on_receipt = optional_int(object, "issued_on_receipt");
    d.redeemed_at = optional_text(object, "redeemed_at");
    d.redeemed_on_receipt = optional_int(object, "redeemed_on_receipt");
    d.replaces_number = optional_int(object, "replaces_number");
    d.valid_until = optional_text(object, "valid_until");
    const Json* voided = member(object, "voided");
    d.voided = voided != nullptr && voided->is_boolean() && voided->get<bool>();
    return d;
}

std::string reserved_elsewhere_text(ValueDocumentType type, const Claim& holder) {
    return fmt::format("{} används just nu i kassa {} (kvitto {}) - vänta tills det köpet är klart",
                       type.definite_name(), holder.till, holder.receipt_number);
}

std::string designation_taken_text(std::string_view designation) {
    return fmt::format("Kassabeteckningen {} används redan av en annan kassa i tillgodoregistret - ge varje kassa en "
                       "egen beteckning (\"posId\" i config/company_info.json)",
                       base::quoted(designation));
}

}  // namespace tovarn::value_document
