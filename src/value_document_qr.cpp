#include "src/value_document_qr.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "base/src/json_plain.hpp"
#include "base/src/utf8.hpp"

namespace tovarn::value_document_qr {
namespace {

using value_document::ValueDocument;
using value_document::ValueDocumentType;
using value_document::ValueDocumentVerification;
using Valid = ValueDocumentVerification::Valid;
using Refused = ValueDocumentVerification::Refused;

ValueDocumentVerification refused(std::string reason) { return {Refused{std::move(reason)}}; }

// The parts joined by the separator, behind the prefix.
template <typename... Parts>
std::string mac_input(std::string_view prefix, const Parts&... parts) {
    std::string input(prefix);
    ((input += kSeparator, input += fmt::format("{}", parts)), ...);
    return input;
}

// The first eight ASCII digits of an issue time, in their order: YYYYMMDD
// for a time stamp that begins with the date.
std::string date_digits(std::string_view issued_at) {
    std::string digits;
    for (const char c : issued_at) {
        if (digits.size() == 8) break;
        if (c >= '0' && c <= '9') digits += c;
    }
    return digits;
}

// A scanned text that is meant as a value document's QR text: one JSON
// object, white space around it allowed, whose "t" names a kind.
struct QrObject {
    nlohmann::json json;
    ValueDocumentType type;
};

std::optional<QrObject> qr_object(std::string_view scanned) {
    const std::string_view text = base::utf8::trim(scanned);
    if (!text.starts_with('{')) return std::nullopt;
    auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;
    const auto t = json.find("t");
    if (t == json.end() || !t->is_string()) return std::nullopt;
    const auto type = ValueDocumentType::from_code(t->get_ref<const std::string&>());
    if (!type) return std::nullopt;
    return QrObject{std::move(json), *type};
}

const std::string* string_member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::optional<std::int64_t> int_member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() ? base::json::as_i64(*it) : std::nullopt;
}

// Equal length first, then every byte compared without an early exit, so the
// time taken tells nothing of where a forged code differs.
bool same_mac(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

Digest hmac_sha256(std::string_view key, std::string_view message) {
    static const unsigned char kNoBytes = 0;
    Digest digest{};
    std::size_t length = 0;
    const auto* key_bytes = key.empty() ? &kNoBytes : reinterpret_cast<const unsigned char*>(key.data());
    const auto* message_bytes =
        message.empty() ? &kNoBytes : reinterpret_cast<const unsigned char*>(message.data());
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key_bytes, key.size(), message_bytes,
                  message.size(), digest.data(), digest.size(), &length) == nullptr ||
        length != digest.size()) {
        // Only a failed allocation or a broken OpenSSL gets here. Going on
        // with any stand-in digest would let a forged code through.
        std::fputs("HMAC-SHA256 could not be computed\n", stderr);
        std::abort();
    }
    return digest;
}

std::string qr_mac(std::string_view key, ValueDocumentType type, std::int64_t number, std::int64_t amount_minor,
                   std::string_view date) {
    const Digest digest = hmac_sha256(key, mac_input(kQrPrefix, type.code(), number, amount_minor, date));
    std::string hex;
    for (std::size_t i = 0; i < 8; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

std::string qr_payload(const ValueDocument& document, std::string_view key) {
    const std::string date = date_digits(document.issued_at);
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["t"] = document.doc_type.code();
    json["n"] = document.number;
    json["a"] = document.amount_minor;
    json["d"] = date;
    json["h"] = qr_mac(key, document.doc_type, document.number, document.amount_minor, date);
    return json.dump();
}

std::uint64_t manual_check(std::string_view key, ValueDocumentType type, std::int64_t number,
                           std::int64_t amount_minor) {
    const Digest digest = hmac_sha256(key, mac_input(kManualPrefix, type.code(), number, amount_minor));
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value = value << 8 | digest[i];
    return value % kManualModulus;
}

std::string manual_code(const ValueDocument& document, std::string_view key) {
    return fmt::format("{} {:0{}}", document.number,
                       manual_check(key, document.doc_type, document.number, document.amount_minor),
                       kManualCheckDigits);
}

std::optional<ValueDocumentVerification> parse_qr(std::string_view scanned, std::string_view key) {
    const auto qr = qr_object(scanned);
    if (!qr) return std::nullopt;
    const std::string_view name = qr->type.display_name();
    const auto number = int_member(qr->json, "n");
    const auto amount = int_member(qr->json, "a");
    const std::string* date = string_member(qr->json, "d");
    const std::string* mac = string_member(qr->json, "h");
    if (!number || !amount || date == nullptr || mac == nullptr) {
        return refused(fmt::format("{} med ofullständig kod", name));
    }
    if (!same_mac(qr_mac(key, qr->type, *number, *amount, *date), *mac)) {
        return refused(
            fmt::format("{} {}: koden stämmer inte - handlingen kan vara ändrad eller förfalskad", name, *number));
    }
    if (*amount < 1) return refused(fmt::format("{} {} har inget belopp", name, *number));
    return ValueDocumentVerification{Valid{qr->type, *number, *amount}};
}

ValueDocumentVerification verify_manual(ValueDocumentType type, std::int64_t amount_minor,
                                        std::string_view typed_code, std::string_view key) {
    std::string digits;
    for (const std::string_view word : base::utf8::split_white_space(typed_code)) digits += word;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        return refused("Checksumman får bara innehålla siffror");
    }
    if (digits.size() <= static_cast<std::size_t>(kManualCheckDigits)) {
        return refused(
            fmt::format("För kort - ange numret följt av de {} kontrollsiffrorna", kManualCheckDigits));
    }
    const std::string_view number_text(digits.data(), digits.size() - kManualCheckDigits);
    std::int64_t number = 0;
    if (std::from_chars(number_text.data(), number_text.data() + number_text.size(), number).ec != std::errc()) {
        return refused("Ogiltigt nummer");
    }
    const std::string_view check_text = std::string_view(digits).substr(number_text.size());
    std::uint64_t check = 0;
    std::from_chars(check_text.data(), check_text.data() + check_text.size(), check);
    if (manual_check(key, type, number, amount_minor) != check) {
        return refused(fmt::format("{} {}: checksumman stämmer inte med beloppet - kontrollera båda",
                                   type.display_name(), number));
    }
    return {Valid{type, number, amount_minor}};
}

bool looks_like_value_document(std::string_view scanned) { return qr_object(scanned).has_value(); }

}  // namespace tovarn::value_document_qr
