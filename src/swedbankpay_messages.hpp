#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "base/src/result.hpp"
#include "src/card_payment.hpp"

// The nexo SaleToPOI 3.1 documents the till exchanges with a Swedbank Pay
// terminal: the requests it writes (by hand, byte for byte as the terminal
// expects them), the answer to the terminal's display requests, and how the
// terminal's responses are read.
namespace tovarn::swedbankpay {

// The Swedbank Pay link's settings, filled from card_payment.json at start-up.
struct SwedbankPayConfig {
    std::string terminal;  // base URL of the terminal's SaleToPOI service
    std::string poi_id;
    std::string sale_id;  // "VEXO1" when the settings give none
    // The till's listener for the terminal's own requests; only when the
    // settings file itself names one.
    std::optional<std::string> listen;
};

// The terminal's name for one of its transactions.
struct PoiTransaction {
    std::string transaction_id;
    std::string time_stamp;

    bool operator==(const PoiTransaction&) const = default;
};

// What one response of the terminal says.
struct Outcome {
    bool success = false;  // Result is exactly "Success"
    std::optional<std::string> error_condition = {};
    std::optional<std::string> additional_response = {};  // trimmed; none when it has no text
    std::optional<PoiTransaction> transaction = {};       // only when both attributes are there
    std::vector<std::string> receipt_lines = {};
    std::optional<std::string> response_code = {};  // the authorisation's response code
    // The TransactionID of the response's SaleTransactionID: whose payment it answers.
    std::optional<std::string> sale_transaction_id = {};

    bool operator==(const Outcome&) const = default;
};

// The customer's receipt inside a PaymentReceipt's OutputText.
struct DecodedReceipt {
    std::vector<std::string> lines;
    std::optional<std::string> response_code;

    bool operator==(const DecodedReceipt&) const = default;
};

// An approved payment: the authorisation for the sale and the terminal's
// transaction, which a reversal names.
struct Approval {
    card_payment::CardAuthorization authorization;
    std::optional<PoiTransaction> transaction;
};

// The text without its ASCII white space (line breaks inside Base64, say).
std::string remove_white_space(std::string_view text);

// The text with &, <, > and " made entities, in that order; nothing else.
std::string escape(std::string_view text);

// The local time with its offset, "2026-03-01T09:05:00+01:00".
std::string now_local(std::chrono::system_clock::time_point now);

// Öre as kronor with two decimals: 12345 is "123.45", -5 is "-0.05".
std::string amount_text(std::int64_t amount_minor);

// The MessageHeader element of a request of `category`.
std::string header(const SwedbankPayConfig& config, std::string_view category, std::string_view service_id);

std::string login_xml(const SwedbankPayConfig& config, std::string_view service_id, std::string_view time_stamp);
std::string logout_xml(const SwedbankPayConfig& config, std::string_view service_id);
std::string payment_xml(const SwedbankPayConfig& config, std::string_view service_id,
                        std::string_view transaction_id, std::string_view time_stamp, std::int64_t amount_minor);
std::string reversal_xml(const SwedbankPayConfig& config, std::string_view service_id,
                         const PoiTransaction& original);
std::string abort_xml(const SwedbankPayConfig& config, std::string_view service_id,
                      std::string_view payment_service_id);
std::string transaction_status_xml(const SwedbankPayConfig& config, std::string_view service_id);

// The answer to a display request whose MessageHeader is `request_header`.
std::string display_response_xml(const pugi::xml_node& request_header);

// Parses a document the way every message of the terminal is read: no
// document type, no entities but the predefined ones.
pugi::xml_parse_result parse_xml(pugi::xml_document& document, std::string_view text);

// The first element below `scope` (in document order) whose name without
// its namespace prefix is `name`; an empty node when there is none.
pugi::xml_node first_named(const pugi::xml_node& scope, std::string_view name);
// Every such element below `scope`, in document order.
std::vector<pugi::xml_node> all_named(const pugi::xml_node& scope, std::string_view name);

// The response element `expected` ("PaymentResponse" and the like) read out
// of the terminal's answer, or the operator's text of why it cannot be.
base::Result<Outcome, std::string> parse_response(std::string_view text, std::string_view expected);

// The receipt lines and response code of an OutputText; never fails.
DecodedReceipt decode_receipt(std::string_view text);

// An approval, or the operator's text of why the payment did not go through.
base::Result<Approval, std::string> payment_result(const Outcome& outcome);

// One Swedish text for the operator about an outcome.
std::string describe(const Outcome& outcome);

}  // namespace tovarn::swedbankpay
