#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/value_document.hpp"

// The signed codes printed on value documents: a QR text for the scanner and
// a short manual code for the keyboard, both keyed hashes under the signing
// key of the store that issued the document.
namespace tovarn::value_document_qr {

// These four constants are part of every code ever printed: changing any of
// them makes every document in circulation uncheckable. They never change.
//
// The prefix of the QR MAC input and that of the manual check input differ,
// so that neither hash can stand in for the other.
inline constexpr std::string_view kQrPrefix = "VQ";
inline constexpr std::string_view kManualPrefix = "VMC";
// Joins the parts of a MAC input; no kind code, number or date holds it.
inline constexpr char kSeparator = '|';
// Keeps the manual check value within four decimal digits.
inline constexpr std::uint64_t kManualModulus = 10000;
inline constexpr int kManualCheckDigits = 4;

using Digest = std::array<unsigned char, 32>;

// HMAC-SHA256 of the message under the key (any key length, the empty one too).
Digest hmac_sha256(std::string_view key, std::string_view message);

// The QR MAC over kind, number, amount and date: 16 lower-case hex digits.
std::string qr_mac(std::string_view key, value_document::ValueDocumentType type, std::int64_t number,
                   std::int64_t amount_minor, std::string_view date);
// {"t":…,"n":…,"a":…,"d":…,"h":…} on one line; "d" is the first eight
// ASCII digits of the document's issue time.
std::string qr_payload(const value_document::ValueDocument& document, std::string_view key);

// The check value of the manual code, below kManualModulus.
std::uint64_t manual_check(std::string_view key, value_document::ValueDocumentType type, std::int64_t number,
                           std::int64_t amount_minor);
// The number, a blank and the four check digits ("5 0042").
std::string manual_code(const value_document::ValueDocument& document, std::string_view key);

// None when the text is no value document's QR text at all (so that it may be
// looked up as a product code); otherwise the verdict on it.
std::optional<value_document::ValueDocumentVerification> parse_qr(std::string_view scanned, std::string_view key);

// Checks a typed manual code against the amount the operator states: the
// code binds the amount, so a right code with a wrong amount is refused.
value_document::ValueDocumentVerification verify_manual(value_document::ValueDocumentType type,
                                                        std::int64_t amount_minor, std::string_view typed_code,
                                                        std::string_view key);

// Whether scanned input is meant as a value document's QR text rather than a
// product code: a JSON object whose "t" is one of the kinds' codes. Nothing
// else is checked; the code itself may still be refused.
bool looks_like_value_document(std::string_view scanned);

}  // namespace tovarn::value_document_qr
