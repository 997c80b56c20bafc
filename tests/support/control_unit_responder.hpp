#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/ccsp.hpp"
#include "src/cleancash_client.hpp"

// A stand-in control unit for tests and demos, without input or output of its
// own: bytes from the till go in, the unit's answer bytes come out. The
// in-process WebSocket fake and the serial simulator both put it on a
// transport. Nothing it signs is a real registration: its ids say SIMULATOR.
namespace testing_support {

inline constexpr std::string_view kSimulatorUnitId = "SIMULATOR-0001";

// A frame the writer accepts (tests build none too long for it).
std::string ccsp_frame(std::string_view command, const std::vector<std::string>& fields = {});

// A receipt of 125,50 kr with VAT at 12 % and 25 %, as the till fills it.
tovarn::cleancash_client::SaleRequest sample_sale();

// How the unit answers one command when it should not answer as a unit does.
struct ControlUnitRule {
    std::optional<std::string> nak;      // a NAK with this field instead ("" gives a NAK without fields)
    std::optional<std::string> instead;  // these bytes instead of the answer
    bool silent = false;                 // no answer at all
    bool close = false;                  // a WebSocket close instead of an answer (WebSocket only)
    bool hang_up = false;                // the connection dropped without a close frame (WebSocket only)
    std::string before;                  // bytes ahead of the answer, in its first message
    std::string after;                   // bytes behind it, in its last message (such as a second frame)
    std::size_t times = 0;               // the rule holds for this many commands, then the unit answers (0: always)
    // Line noise ahead of the answer (or ahead of the close or hang-up): this
    // many single bytes, one message each, `noise_gap` apart (WebSocket only).
    std::size_t noise = 0;
    std::chrono::milliseconds noise_gap{0};

    static ControlUnitRule nak_with(std::string field) {
        ControlUnitRule r;
        r.nak = std::move(field);
        return r;
    }
    static ControlUnitRule answer_instead(std::string bytes) {
        ControlUnitRule r;
        r.instead = std::move(bytes);
        return r;
    }
    static ControlUnitRule no_answer() {
        ControlUnitRule r;
        r.silent = true;
        return r;
    }
    static ControlUnitRule close_instead() {
        ControlUnitRule r;
        r.close = true;
        return r;
    }
    static ControlUnitRule hang_up_instead() {
        ControlUnitRule r;
        r.hang_up = true;
        return r;
    }
    static ControlUnitRule noisy(ControlUnitRule rule, std::size_t bytes, std::chrono::milliseconds gap) {
        rule.noise = bytes;
        rule.noise_gap = gap;
        return rule;
    }
    static ControlUnitRule around(std::string before, std::string after) {
        ControlUnitRule r;
        r.before = std::move(before);
        r.after = std::move(after);
        return r;
    }
};

struct ControlUnitScript {
    std::map<std::string, ControlUnitRule, std::less<>> rules;  // by command
    std::size_t pieces = 1;  // each answer split over this many messages (or writes)
    bool as_text = false;    // answers as text messages (WebSocket only)
    std::size_t signed_before = 0;  // receipts signed before this start (a unit that keeps its count)
};

struct ControlUnitReply {
    std::size_t noise = 0;  // single noise bytes sent first, `noise_gap` apart
    std::chrono::milliseconds noise_gap{0};
    std::vector<std::string> messages;  // none: nothing is sent
    bool close = false;
    bool hang_up = false;
};

// A receipt the unit signed: the RH fields it was sent and the control code it gave.
struct SignedReceipt {
    std::vector<std::string> fields;
    std::string control_code;
};

struct ControlUnitExchange {
    tovarn::ccsp::CcspMsg request;
    ControlUnitReply reply;
    std::optional<SignedReceipt> signed_receipt;  // the unit signed on this request (whether or not it answers)
};

// Answers SIQ with SIR, IQ with IR, ST and RH with ACK and SQ with SR, and
// demands ST, RH with 13 fields and SQ in that order (anything else is NAK "1").
class ControlUnitResponder {
  public:
    explicit ControlUnitResponder(ControlUnitScript script = {})
        : script_(std::move(script)), signed_receipts_(script_.signed_before) {}

    // Every frame these bytes complete, with the reply to it, in order.
    std::vector<ControlUnitExchange> feed(std::string_view bytes);

    // Receipts signed so far, those before this start included.
    std::size_t signed_receipts() const { return signed_receipts_; }

  private:
    enum class Stage { Idle, Started, Data };

    std::string answer(const tovarn::ccsp::CcspMsg& request);
    std::vector<std::string> split(const std::string& bytes) const;

    ControlUnitScript script_;
    std::map<std::string, std::size_t, std::less<>> ruled_;  // commands a rule was applied to, by command
    std::string received_;
    Stage stage_ = Stage::Idle;
    std::size_t signed_receipts_;
    std::vector<std::string> receipt_fields_;  // the RH fields, which the control code is made from
    std::optional<SignedReceipt> signed_now_;   // what the last answer signed
};

}  // namespace testing_support
