#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/src/result.hpp"

// Credit notes, gift cards and bonus checks: numbered papers that carry money
// from one sale to a later one, and the store interface every program reaches
// them through.
namespace tovarn::value_document {

class ValueDocumentType {
  public:
    enum Value : std::uint8_t { Credit, GiftCard, Bonus };

    constexpr ValueDocumentType(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // "credit", "gift_card", "bonus": the name in every file and wire format.
    std::string_view code() const;
    // "TILLGODOKVITTO", "PRESENTKORT", "BONUSCHECK": on paper and in messages.
    std::string_view display_name() const;
    // "Tillgodokvittot", "Presentkortet", "Bonuschecken": the kind in a sentence.
    std::string_view definite_name() const;
    // Exact match only: no trimming, no case folding.
    static std::optional<ValueDocumentType> from_code(std::string_view code);

    static constexpr std::array<Value, 3> kAll = {Credit, GiftCard, Bonus};

  private:
    Value value_;
};

struct ValueDocument {
    ValueDocumentType doc_type = ValueDocumentType::Credit;
    std::int64_t number = 0;  // within its kind's own series
    std::int64_t amount_minor = 0;
    std::string issued_at;  // as the issuer wrote it; never parsed by a store
    std::optional<std::int64_t> issued_on_receipt;
    std::optional<std::string> redeemed_at;  // present once redeemed
    std::optional<std::int64_t> redeemed_on_receipt;
    std::optional<std::int64_t> replaces_number;
    std::optional<std::string> valid_until;
    bool voided = false;

    bool outstanding() const { return !redeemed_at && !voided; }
    bool operator==(const ValueDocument&) const = default;
};

// The most a document may be worth: 100 000 000 kronor. Far beyond any sale,
// and small enough that the outstanding sums of a shop's documents stay
// within 64 bits.
inline constexpr std::int64_t kMaxAmountMinor = 10'000'000'000;

// The one receipt of one till that is paying with a document. A store lets
// one claim at a time hold a document, and answers the same claim's repeated
// request as it answered the first, so that a till whose answer was lost
// can simply ask again.
struct Claim {
    std::string till;  // the till's register designation, as people know it
    std::int64_t receipt_number = 0;
    // The till's own identity, made once for its data directory: two tills
    // given one designation by mistake never pass for each other. Empty
    // from a till program that has none.
    std::string till_id;
    bool operator==(const Claim&) const = default;
};

// A till as it presents itself to a register: its designation must be its
// own there.
struct TillName {
    std::string designation;
    std::string id;
};

// Shown to the operator or the register's client exactly as it stands.
struct ValueDocumentError {
    std::string message;
    // No answer came (the register was out of reach or busy): the operation
    // may have been done or not, and asking again later will tell.
    bool unanswered = false;
};

template <typename T>
using Result = base::Result<T, ValueDocumentError>;

// The outcome of checking a scanned or typed code. A refusal is an answer,
// not an error: errors mean the check could not be made at all.
struct ValueDocumentVerification {
    struct Valid {
        ValueDocumentType doc_type = ValueDocumentType::Credit;
        std::int64_t number = 0;
        std::int64_t amount_minor = 0;
        bool operator==(const Valid&) const = default;
    };
    struct Refused {
        std::string reason;
        bool operator==(const Refused&) const = default;
    };

    std::variant<Valid, Refused> value;
    bool operator==(const ValueDocumentVerification&) const = default;
};

// The codes printed on a document: the QR text, then the manual code.
using DocumentCodes = std::pair<std::string, std::string>;

// Where the documents live. A store is used by one thread at a time.
class ValueDocumentStore {
  public:
    virtual ~ValueDocumentStore() = default;

    // The next number of the kind's series; the amount must be at least 1.
    virtual Result<ValueDocument> issue(ValueDocumentType type, std::int64_t amount_minor,
                                        const std::string& issued_at,
                                        std::optional<std::int64_t> issued_on_receipt,
                                        std::optional<std::int64_t> replaces_number) = 0;
    // None when there is no such document.
    virtual Result<std::optional<ValueDocument>> find(ValueDocumentType type, std::int64_t number) = 0;
    // Only an outstanding document is redeemed, and always whole.
    virtual Result<ValueDocument> redeem(ValueDocumentType type, std::int64_t number,
                                         const std::string& redeemed_at,
                                         std::optional<std::int64_t> redeemed_on_receipt) = 0;
    virtual Result<void> void_(ValueDocumentType type, std::int64_t number) = 0;
    // Holds an outstanding document for the claim, so that no other receipt
    // can pay with it meanwhile; refused while another claim holds it, and
    // for a till whose designation another till already uses. Gives the
    // document as it stands. The hold lapses by no clock: once the receipt
    // may have been signed, only its till (or the shop's operator) knows
    // whether the note paid it.
    virtual Result<ValueDocument> reserve(ValueDocumentType type, std::int64_t number, const Claim& claim) = 0;
    // Redeems the document on the claim's receipt: the end of a reservation,
    // or of one the operator let go while nobody else took the document.
    // A refusal is kept in the register as a conflict for the operator.
    virtual Result<ValueDocument> redeem_reserved(ValueDocumentType type, std::int64_t number, const Claim& claim,
                                                  const std::string& redeemed_at) = 0;
    // Lets the claim's reservation go; nothing to let go is no error.
    virtual Result<void> release(ValueDocumentType type, std::int64_t number, const Claim& claim) = 0;
    // Makes the till's designation its own in the register, and frees any
    // other it had; refused with designation_taken_text when another till
    // already uses it.
    virtual Result<void> enrol_till(const TillName& till) = 0;
    // A kind's documents by number; all of them by issue time, code, number.
    virtual Result<std::vector<ValueDocument>> list(std::optional<ValueDocumentType> type) = 0;
    virtual Result<std::int64_t> outstanding_total_minor(ValueDocumentType type) = 0;
    virtual Result<std::string> signing_key() = 0;
    // Whether scanned input may be a document's code at all.
    virtual bool is_enabled() { return true; }

    // The codes are made and checked with the signing key; these bodies
    // neither look the document up nor change it.
    virtual Result<ValueDocumentVerification> verify_qr(const std::string& scanned);
    virtual Result<ValueDocumentVerification> verify_manual(ValueDocumentType type, std::int64_t amount_minor,
                                                            const std::string& typed_code);
    virtual Result<DocumentCodes> print_codes(const ValueDocument& document);
};

// The store of a till without a register: it knows no documents and makes none.
class NoValueDocumentStore final : public ValueDocumentStore {
  public:
    static constexpr std::string_view kNoRegister = "Inget register för värdehandlingar är konfigurerat";

    Result<ValueDocument> issue(ValueDocumentType type, std::int64_t amount_minor,
                                const std::string& issued_at, std::optional<std::int64_t> issued_on_receipt,
                                std::optional<std::int64_t> replaces_number) override;
    Result<std::optional<ValueDocument>> find(ValueDocumentType type, std::int64_t number) override;
    Result<ValueDocument> redeem(ValueDocumentType type, std::int64_t number, const std::string& redeemed_at,
                                 std::optional<std::int64_t> redeemed_on_receipt) override;
    Result<void> void_(ValueDocumentType type, std::int64_t number) override;
    Result<ValueDocument> reserve(ValueDocumentType type, std::int64_t number, const Claim& claim) override;
    Result<ValueDocument> redeem_reserved(ValueDocumentType type, std::int64_t number, const Claim& claim,
                                          const std::string& redeemed_at) override;
    Result<void> release(ValueDocumentType type, std::int64_t number, const Claim& claim) override;
    // Without a register there is no designation to share.
    Result<void> enrol_till(const TillName&) override { return {}; }
    Result<std::vector<ValueDocument>> list(std::optional<ValueDocumentType> type) override;
    Result<std::int64_t> outstanding_total_minor(ValueDocumentType type) override;
    Result<std::string> signing_key() override;
    bool is_enabled() override { return false; }
};

// The ten keys in their fixed order; an absent option is null, never left out.
nlohmann::ordered_json value_document_to_json(const ValueDocument& document);
// The refusal of a document another claim holds.
std::string reserved_elsewhere_text(ValueDocumentType type, const Claim& holder);
// The refusal of a till whose designation another till uses: it names the
// designation and where it is set.
std::string designation_taken_text(std::string_view designation);
// "type", "number" and "amount_minor" are required, in that order; a
// mistyped optional key reads as absent.
Result<ValueDocument> value_document_from_json(const nlohmann::ordered_json& value);

}  // namespace tovarn::value_document
