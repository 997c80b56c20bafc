#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/src/result.hpp"
#include "src/card_payment.hpp"
#include "src/journal.hpp"
#include "src/product.hpp"
#include "src/receipt.hpp"
#include "src/receipt_layout.hpp"
#include "src/report.hpp"
#include "src/till_payment_result.hpp"
#include "src/value_document.hpp"

// The records that hang off the till: what a command returns, the questions
// that wait for the operator, and what the printed receipt is made from.
namespace tovarn::till {

// One message for the operator, shown as it stands.
struct TillError {
    std::string message;
};

// A key or command the till refuses, with the message for the operator.
inline base::Unexpected<TillError> refuse(std::string message) { return base::fail(TillError{std::move(message)}); }

// A paid receipt whose registration with the control unit failed; Yes tries
// again, No gives up (voiding a card charge).
struct PendingControlUnitDecision {
    std::optional<std::int64_t> tendered_minor;
    std::optional<card_payment::CardAuthorization> card_authorization;
    std::uint64_t receipt_number = 0;
    std::int64_t amount_minor = 0;
    std::int64_t change_minor = 0;
    receipt::PaymentMethod method = receipt::PaymentMethod::Cash;
    // The receipt may have reached the unit under its number: given up, the
    // number is journaled as unused rather than given back.
    bool may_have_reached_unit = true;
    // The minute the receipt was first sent under ("YYYYMMDDHHMM"), sent
    // again with it: the unit is asked about one receipt, not a new one.
    std::string date_time;
};

// A card charge a stop cut short: started on the terminal with no outcome
// journaled, or approved for a receipt the control unit never registered.
struct InterruptedCardCharge {
    std::uint64_t receipt_number = 0;
    std::int64_t amount_minor = 0;
    std::string started_at;  // the start line's time stamp, "%Y-%m-%dT%H:%M:%S"
    bool approved = false;
    std::optional<std::string> terminal_answer;  // what the terminal said of its last purchase
};

// A Z report whose printout failed, kept for the operator's Yes or No.
struct PendingZReportPrint {
    report::XReportData report_data;
    std::uint64_t z_number = 0;
    std::int64_t period_sales_minor = 0;
};

// The credit note being used as payment, kept until that payment is accepted.
struct PendingRedemption {
    value_document::ValueDocumentType document_type = value_document::ValueDocumentType::Credit;
    std::int64_t number = 0;
    std::int64_t remainder_minor = 0;  // the note's amount beyond what was due
    std::int64_t amount_minor = 0;     // the note's amount
    // The receipt the store holds the note for, once the payment took its number.
    std::optional<std::uint64_t> receipt_number;
};

// A payment journaled before a stop with no answer from the control unit:
// the unit may have signed it. The next start sends it again as it was, and
// only the unit's refusal makes its number unused.
struct CutShortPayment {
    std::uint64_t receipt_number = 0;
    receipt::PaymentMethod method = receipt::PaymentMethod::Cash;
    std::int64_t amount_minor = 0;
    std::optional<std::int64_t> tendered_minor;
    std::string date_time;  // "YYYYMMDDHHMM", as first sent
    // The credit note the payment held, to redeem once the receipt stands.
    std::optional<PendingRedemption> redemption;
};

// What a receipt's payment with a value document left undone in the store:
// the note to redeem, the remainder to issue, or a hold to let go. It stays
// owed until the store answers; across a restart or a Z report the journal
// carries it.
struct OwedValueDocument {
    value_document::ValueDocumentType document_type = value_document::ValueDocumentType::Credit;
    std::int64_t number = 0;  // the note paid with
    std::uint64_t receipt_number = 0;
    bool redeem = false;
    std::int64_t remainder_minor = 0;  // a new note still to issue for this much; 0: none
    bool release = false;              // the payment was abandoned
    // The register refused the redemption although the receipt was paid
    // with the note: it stays owed, for the shop to settle.
    bool conflict = false;
    std::int64_t amount_minor = 0;  // the note's amount

    bool settled() const { return !redeem && remainder_minor <= 0 && !release; }
    bool operator==(const OwedValueDocument&) const = default;
};

// The paid receipt waiting to be handed out, on paper or without.
struct PendingReceiptPrint {
    receipt::Receipt receipt;
    CashPaymentResult payment;
};

// What a Z report leaves for the till program to print and export.
struct PendingVoucher {
    receipt_layout::ReceiptLayout voucher_layout;
    std::filesystem::path pdf_path;
    std::string export_name;
    std::string sie_data;  // bytes of the SIE file
    receipt_layout::ReceiptLayout report_layout;
};

// An action whose journal write failed, held until the operator decides;
// each carries what its apply step needs.
struct PendingAction {
    struct RegisterLine {
        std::int32_t product_group_number = 0;
        std::int64_t amount_minor = 0;
        std::int32_t quantity = 1;
    };
    struct Payment {
        std::optional<std::int64_t> tendered_minor;
        std::optional<card_payment::CardAuthorization> card_authorization;
        std::uint64_t receipt_number = 0;
        std::int64_t amount_minor = 0;  // the amount due
        receipt::PaymentMethod method = receipt::PaymentMethod::Cash;
        std::string date_time;  // the minute its PAYMENT line names, "YYYYMMDDHHMM"
    };
    struct RemoveLine {
        std::uint64_t event_id = 0;
    };
    struct XReport {
        report::XReportData report_data;
        std::string text;
    };
    struct ZReport {
        report::XReportData report_data;
        std::string text;
        std::uint64_t z_number = 0;
        std::int64_t period_sales_minor = 0;
    };
    struct JournalPrint {
        std::string text;
        receipt_layout::ReceiptLayout layout;
        std::int64_t first_z = 0;
        std::int64_t last_z = 0;
    };
    struct SellProduct {
        product::Product product;
        std::int32_t quantity = 1;
    };
    struct RegisterProduct {
        product::Product product;
    };
    struct ChangeFund {
        std::int64_t amount_minor = 0;
        std::optional<std::uint64_t> carried_from_z;
    };
    struct ReceiptCopy {
        receipt_layout::ReceiptLayout layout;
        std::int64_t original_total_minor = 0;
    };
    // A card charge the terminal approved, its APPROVED line not yet written.
    struct CardCharge {
        card_payment::CardAuthorization authorization;
        std::uint64_t receipt_number = 0;
        std::int64_t amount_minor = 0;
    };

    std::variant<RegisterLine, Payment, RemoveLine, XReport, ZReport, JournalPrint, SellProduct,
                 RegisterProduct, ChangeFund, ReceiptCopy, CardCharge>
        value;
};

// What the customer display shows.
struct CustomerDisplayState {
    struct Empty {};
    struct ToPay {
        std::int64_t amount_minor = 0;
    };
    struct Change {
        std::int64_t amount_minor = 0;
    };
    struct Line {
        std::string text;
        std::int64_t amount_minor = 0;
        std::uint32_t quantity = 1;
    };

    std::variant<Empty, ToPay, Change, Line> value;
};

// A day report made by a command.
struct PrintedLayout {
    std::string text;
    receipt_layout::ReceiptLayout layout;
    std::int64_t number = 0;
    bool is_z = false;
};

// A journal print-out made by a command.
struct JournalPrintResult {
    std::string text;
    receipt_layout::ReceiptLayout layout;
    std::int64_t first_z = 0;
    std::int64_t last_z = 0;
};

// How a waiting paid receipt was handed out during a command.
struct ReceiptDistribution {
    enum class Kind : std::uint8_t { None, Paper, Electronic };

    Kind kind = Kind::None;
    std::string destination;  // only for Electronic
};

// What a command produced besides its change of state.
struct TillResult {
    std::optional<std::string> message;  // a notice for the operator
    // The journal export's file, or why it failed.
    std::optional<base::Result<std::filesystem::path, std::string>> skvfs_export;
    std::optional<std::string> terminal_log;
    std::optional<std::string> bookkeeping_log;
    std::optional<CashPaymentResult> cash_payment;
    std::optional<journal::Recorded> journal_outcome;
    std::optional<PrintedLayout> printed_layout;
    std::optional<JournalPrintResult> journal_print;
    ReceiptDistribution receipt_distribution;
    bool awaiting_decision = false;
    bool z_report_print_pending = false;
    bool awaiting_number = false;
};

// No result, a result, or the operator's error: what a key can lead to.
using Outcome = base::Result<std::optional<TillResult>, TillError>;
// A result or the operator's error.
using CommandResult = base::Result<TillResult, TillError>;
// Success or the operator's error.
using Status = base::Result<void, TillError>;

}  // namespace tovarn::till
