#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/result.hpp"
#include "src/ccsp.hpp"
#include "src/websocket_client.hpp"

// The till's blocking client of the CleanCash control unit, reached over the
// printer service's serial bridge: one request at a time, answers read from
// a byte stream in which message boundaries mean nothing.
namespace tovarn::cleancash_client {

using websocket_client::Timeouts;

struct CleanCashError {
    std::string message;
};

struct VatAmount {
    double rate;  // a fraction: 0.25 for 25 %
    std::int64_t vat_minor;
};

// One receipt to register.
struct SaleRequest {
    std::string date_time;            // local time, "%Y%m%d%H%M"
    std::string receipt_number;       // decimal, no leading zeros
    std::string register_id;          // the till's register designation
    std::string extra_field;          // empty from the till
    std::string organisation_number;  // digits only
    std::string receipt_type;         // "normal"
    std::int64_t total_minor = 0;
    std::vector<VatAmount> vat;  // ascending rate; the unit takes the first four
};

struct ControlUnitVerification {
    std::string control_unit_id;
    std::string control_code;  // printed on the receipt and journaled
    // The receipts the unit said it had signed just before this one went
    // out, when it said: journaled, it lets a later start tell whether the
    // unit signed anything the journal does not show.
    std::optional<std::int64_t> unit_count = std::nullopt;
};

struct IdentityInfo {
    std::string manufacturing_id;
    std::string protocol_version;
    std::string firmware_version;
};

struct StatusInfo {
    std::string chain_length;
    std::string second_field;  // reported by the unit, used by nobody

    // The unit's count of signed receipts, when it is a whole number.
    std::optional<std::int64_t> signed_count() const;
};

// What the sale engine calls to have a paid receipt signed; it may keep state
// between calls.
using ControlUnitVerifier =
    std::function<base::Result<ControlUnitVerification, std::string>(const SaleRequest&)>;

// One conversation with the unit; dropping it closes the connection.
class CleanCashClient {
  public:
    // `url` must be ws://host[:port][/path] (port 80 when none is given);
    // blanks around it are ignored.
    static base::Result<CleanCashClient, CleanCashError> connect(std::string_view url,
                                                                 const Timeouts& timeouts = {});

    // Sends one frame and waits for the next frame of the answer stream, all
    // within the exchange time-out however the bytes trickle in. Bytes ahead
    // of a frame are line noise, dropped and logged once per request; bytes
    // behind it stay for the next request.
    base::Result<ccsp::CcspMsg, CleanCashError> request(std::string_view command,
                                                        const std::vector<std::string>& fields);
    base::Result<void, CleanCashError> expect_ack(std::string_view command,
                                                  const std::vector<std::string>& fields);
    base::Result<StatusInfo, CleanCashError> status_check();
    base::Result<IdentityInfo, CleanCashError> identity_check();
    // ST, RH with the receipt, then SQ for the signature.
    base::Result<ControlUnitVerification, CleanCashError> submit_receipt(const SaleRequest& sale);

  private:
    CleanCashClient(websocket_client::WebSocketClient socket, std::chrono::milliseconds answer_time)
        : socket_(std::move(socket)), answer_time_(answer_time) {}

    websocket_client::WebSocketClient socket_;
    std::chrono::milliseconds answer_time_;  // for a request and the whole of its answer
    std::string received_;  // bytes not yet used by an answer
};

// Each call registers the receipt over a connection of its own: status check, then the receipt.
ControlUnitVerifier default_verifier(std::string url, Timeouts timeouts = {});
// Fails every call: the till uses it until a control unit is configured.
ControlUnitVerifier not_configured_verifier();

// Whether a verifier's error leaves open that the unit received the receipt:
// only a failure before the receipt's first frame went out (no unit
// configured, no connection, a failed status check) rules it out.
bool receipt_may_have_reached_unit(std::string_view error);
// Whether a verifier's error is the unit's own refusal of the receipt (a
// NAK to its data or to the signature request), not a unit out of reach.
bool receipt_refused_by_unit(std::string_view error);

// A verifier's error as the operator reads it: in Swedish when no control
// unit is configured, none could be reached or it failed its status check;
// any other as it is. The error itself stays as it is in the journal and the
// logs, where it is matched.
std::string operator_text(std::string_view error);

// Kronor and öre with a comma, as the unit reads amounts: 12550 is "125,50", -150 is "-1,50".
std::string amount_text(std::int64_t minor);
// A VAT rate fraction in per cent, as an amount: 0.25 is "25,00".
std::string rate_text(double rate);
// The 13 fields of the RH frame.
std::vector<std::string> receipt_fields(const SaleRequest& sale);

}  // namespace tovarn::cleancash_client
