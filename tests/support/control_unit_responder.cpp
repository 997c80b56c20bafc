#include "tests/support/control_unit_responder.hpp"

#include <cstdint>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace testing_support {
namespace {

using tovarn::ccsp::CcspMsg;

constexpr std::size_t kReceiptFields = 13;
// No frame is longer: a buffer this full without one holds only noise.
constexpr std::size_t kMaxFrame = 4095;

std::string nak(std::string_view field) {
    if (field.empty()) return ccsp_frame("NAK");
    return ccsp_frame("NAK", {std::string(field)});
}

// FNV-1a: the same receipt gets the same code, so runs can be compared.
std::uint32_t fnv1a(std::string_view bytes) {
    std::uint32_t hash = 2166136261u;
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
}

}  // namespace

std::string ccsp_frame(std::string_view command, const std::vector<std::string>& fields) {
    return tovarn::ccsp::build_ccsp(command, fields).value();
}

tovarn::cleancash_client::SaleRequest sample_sale() {
    tovarn::cleancash_client::SaleRequest s;
    s.date_time = "202401311205";
    s.receipt_number = "42";
    s.register_id = "Kassa 1";
    s.organisation_number = "5560000000";
    s.receipt_type = "normal";
    s.total_minor = 12550;
    s.vat = {{0.12, 1345}, {0.25, 2500}};
    return s;
}

std::vector<ControlUnitExchange> ControlUnitResponder::feed(std::string_view bytes) {
    received_ += bytes;
    std::vector<ControlUnitExchange> exchanges;
    while (auto found = tovarn::ccsp::parse_ccsp_first(received_)) {
        received_.erase(0, found->end);
        ControlUnitReply reply;
        const auto found_rule = script_.rules.find(found->msg.command);
        const bool applies = found_rule != script_.rules.end() &&
                             (found_rule->second.times == 0 || ruled_[found->msg.command]++ < found_rule->second.times);
        const ControlUnitRule rule = applies ? found_rule->second : ControlUnitRule{};
        // A refused or replaced answer leaves the unit where it was; a withheld
        // one does not (its answer may have gone out ahead, with another).
        const std::string bytes_out = rule.nak       ? nak(*rule.nak)
                                      : rule.instead ? *rule.instead
                                                     : answer(found->msg);
        reply.noise = rule.noise;
        reply.noise_gap = rule.noise_gap;
        reply.close = rule.close;
        reply.hang_up = rule.hang_up;
        if (!rule.silent && !rule.close && !rule.hang_up)
            reply.messages = split(rule.before + bytes_out + rule.after);
        exchanges.push_back({std::move(found->msg), std::move(reply), std::exchange(signed_now_, std::nullopt)});
    }
    if (received_.size() > kMaxFrame) received_.clear();
    return exchanges;
}

std::string ControlUnitResponder::answer(const CcspMsg& request) {
    const auto& c = request.command;
    if (c == "SIQ") return ccsp_frame("SIR", {std::to_string(signed_receipts_), "0"});
    if (c == "IQ") return ccsp_frame("IR", {std::string(kSimulatorUnitId), "1.0", "SIMULATOR"});
    if (c == "ST") {
        stage_ = Stage::Started;
        return ccsp_frame("ACK");
    }
    if (c == "RH" && stage_ == Stage::Started && request.fields.size() == kReceiptFields) {
        stage_ = Stage::Data;
        receipt_fields_ = request.fields;
        return ccsp_frame("ACK");
    }
    if (c == "SQ" && stage_ == Stage::Data) {
        stage_ = Stage::Idle;
        ++signed_receipts_;
        signed_now_ = SignedReceipt{
            receipt_fields_, fmt::format("SIMULATOR-{:06}-{:08X}", signed_receipts_,
                                         fnv1a(fmt::format("{}", fmt::join(receipt_fields_, "#"))))};
        return ccsp_frame("SR", {std::string(kSimulatorUnitId), signed_now_->control_code});
    }
    stage_ = Stage::Idle;
    return nak("1");
}

std::vector<std::string> ControlUnitResponder::split(const std::string& bytes) const {
    const std::size_t pieces = std::max<std::size_t>(1, std::min(script_.pieces, bytes.size()));
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < pieces; ++i) {
        const std::size_t end = bytes.size() * (i + 1) / pieces;
        out.push_back(bytes.substr(start, end - start));
        start = end;
    }
    return out;
}

}  // namespace testing_support
