#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The messages of the Nets terminal's ECR link, as pure functions over bytes:
// what the till sends is built here, what the terminal sends is parsed here.
// Framing, answers and the dialogue are the terminal link's. Texts the
// terminal sends are ISO 8859-1 and come out as UTF-8.
namespace tovarn::nets_ecr {

// One card issuer's figures on a Nets terminal report, amounts in öre.
struct IssuerTotals {
    std::string issuer_id;  // the issuer's code, as the terminal sent it
    std::int64_t transaction_count = 0;
    std::int64_t total_minor = 0;
    std::int64_t cash_minor = 0;
    std::int64_t deposit_minor = 0;

    bool operator==(const IssuerTotals&) const = default;
};

// A text for one of the terminal's displays ('A').
struct Display {
    std::string text;
    bool customer = false;  // the customer's display, not the operator's

    bool operator==(const Display&) const = default;
};

// A text to print ('B'), one entry per line.
struct PrintText {
    std::vector<std::string> lines;

    bool operator==(const PrintText&) const = default;
};

// The terminal asks the till to wait longer ('C').
struct ResetTimer {
    bool operator==(const ResetTimer&) const = default;
};

// The outcome of a purchase or an administration dialogue.
struct LocalModeResult {
    bool approved = false;
    std::string pan;
    std::string time;
    std::string stan_auth;  // the reference of the card authorisation

    bool operator==(const LocalModeResult&) const = default;
};

struct LocalMode {
    LocalModeResult result;

    bool operator==(const LocalMode&) const = default;
};

struct ReportHeader {
    std::string site;
    std::string session;
    std::string time;

    bool operator==(const ReportHeader&) const = default;
};

// The info text of a send-data block.
struct Info {
    std::string text;

    bool operator==(const Info&) const = default;
};

// The payload of a send-data block this till does not interpret.
struct Other {
    std::string text;

    bool operator==(const Other&) const = default;
};

using SendDataPayload = std::variant<ReportHeader, std::vector<IssuerTotals>, Info, Other>;

// A send-data block ('I'): report data that comes before a dialogue's result.
struct SendDataBlock {
    std::string subfunction;  // two characters: "01" header, "02"/"04"/"05" totals, "07" info
    SendDataPayload payload;

    bool operator==(const SendDataBlock&) const = default;
};

struct SendData {
    SendDataBlock block;

    bool operator==(const SendData&) const = default;
};

// The terminal's own acknowledgement ('[').
struct Ack {
    bool operator==(const Ack&) const = default;
};

// The terminal asks for the till's information message (0x60).
struct InfoRequest {
    bool operator==(const InfoRequest&) const = default;
};

struct TerminalStatus {
    bool self_test_ok = true;
    bool bank_online = true;
    std::string tid;
    std::string site;
    std::string version;

    bool operator==(const TerminalStatus&) const = default;
};

// The terminal's status ('b').
struct Status {
    TerminalStatus status;

    bool operator==(const Status&) const = default;
};

// Any other message: its first byte, 0 for an empty message.
struct Unrecognised {
    std::uint8_t kind = 0;

    bool operator==(const Unrecognised&) const = default;
};

using Inbound = std::variant<Display, PrintText, ResetTimer, LocalMode, SendData, Ack, InfoRequest, Status,
                             Unrecognised>;

// The purchase request (H51) for the amount in öre; a negative amount is sent as 0.
std::string build_h51_purchase(std::int64_t amount_minor);
// The administration request (H53) with its two-character code ("10", "12", "14", "16", "17").
std::string build_h53_admin(std::string_view code);
// The till's information (H61), which tells the terminal its display width.
std::string build_h61(std::uint32_t display_columns);

// One message from the terminal (a frame without its length bytes). Never
// fails: what fits no rule is Unrecognised, missing fields are empty or 0.
Inbound parse_inbound(std::string_view message);

// The fields of a report header payload; a field that does not fit is empty.
ReportHeader parse_report_header(std::string_view payload);
// The fields of a whole status message ('b' included).
TerminalStatus parse_status_response(std::string_view message);
// The issuer records of a totals payload; records shorter than 40 bytes are skipped.
std::vector<IssuerTotals> parse_issuer_totals(std::string_view payload);

// A number field: trimmed, an optional sign, decimal digits; anything else
// (empty, a lone sign, other characters, overflow) is 0.
std::int64_t parse_number(std::string_view field);

// Where the card number lies in a result message ('D'), so that logs can mask it.
struct Span {
    std::size_t offset = 0;
    std::size_t length = 0;
};
std::optional<Span> pan_span(std::string_view message);

// The text with every decimal digit but the last four replaced by '*'.
std::string mask_pan(std::string_view text);

}  // namespace tovarn::nets_ecr
