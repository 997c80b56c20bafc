#include "src/cleancash_client.hpp"

#include <charconv>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "base/src/quoted.hpp"
#include "base/src/utf8.hpp"
#include "src/money.hpp"

namespace tovarn::cleancash_client {
namespace {

using ccsp::CcspMsg;

constexpr std::string_view kScheme = "ws://";
constexpr std::size_t kVatFields = 4;

void log_line(std::string_view text) {
    fmt::print(stderr, "[CleanCash] {}\n", text);
}

std::string shown_frame(std::string_view frame) {
    std::string shown;
    for (const char c : base::utf8::lossy(frame)) {
        if (c == '\r') {
            shown += "\\r";
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string shown_fields(const std::vector<std::string>& fields) {
    std::string shown = "[";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) shown += ", ";
        shown += base::quoted(fields[i]);
    }
    return shown + "]";
}

std::string field_or_empty(const CcspMsg& msg, std::size_t index) {
    return index < msg.fields.size() ? msg.fields[index] : std::string();
}

// The three ways a wait for an answer ends; each is also logged.
CleanCashError waiting_error(std::string_view command, const websocket_client::ReadFailure& failure) {
    using Kind = websocket_client::ReadFailure::Kind;
    std::string message;
    switch (failure.kind) {
        case Kind::Closed:
            message = fmt::format("connection closed while awaiting {} response", command);
            break;
        case Kind::TimedOut:
            message = fmt::format("timed out waiting for a response to {}", command);
            break;
        case Kind::Other:
            message = fmt::format("read error while awaiting {} response: {}", command, failure.message);
            break;
    }
    log_line(fmt::format("RECV <error: {}>", message));
    return CleanCashError{std::move(message)};
}

// The answer to a question that is not a plain ACK: `expected`, a NAK, or something else.
base::Result<CcspMsg, CleanCashError> answer_of(base::Result<CcspMsg, CleanCashError> answer,
                                                std::string_view command, std::string_view expected) {
    if (!answer) return answer;
    if (answer->command == expected) return answer;
    if (answer->command == "NAK") {
        return base::fail(CleanCashError{fmt::format("{} NAK: {}", command, field_or_empty(*answer, 0))});
    }
    return base::fail(CleanCashError{fmt::format("unexpected response to {}: {}", command, answer->command)});
}

}  // namespace

std::string amount_text(std::int64_t minor) {
    // Sign and magnitude: negating the smallest amount would overflow.
    const std::uint64_t magnitude =
        minor < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(minor) : static_cast<std::uint64_t>(minor);
    return fmt::format("{}{},{:02}", minor < 0 ? "-" : "", magnitude / 100, magnitude % 100);
}

std::string rate_text(double rate) {
    return amount_text(money::round_half_away_from_zero(rate * 10000.0));
}

std::vector<std::string> receipt_fields(const SaleRequest& sale) {
    std::vector<std::string> fields = {
        sale.date_time,           sale.receipt_number,           sale.register_id, sale.extra_field,  "1",
        sale.organisation_number, amount_text(sale.total_minor), "0,00",           sale.receipt_type,
    };
    for (std::size_t i = 0; i < kVatFields; ++i) {
        fields.push_back(i < sale.vat.size() ? fmt::format("{};{}", rate_text(sale.vat[i].rate),
                                                           amount_text(sale.vat[i].vat_minor))
                                             : std::string());
    }
    return fields;
}

base::Result<CleanCashClient, CleanCashError> CleanCashClient::connect(std::string_view url,
                                                                       const Timeouts& timeouts) {
    url = base::utf8::trim(url);
    if (!url.starts_with(kScheme)) {
        return base::fail(CleanCashError{fmt::format("connect {}: only ws:// URLs are supported", url)});
    }
    const std::string_view rest = url.substr(kScheme.size());
    const auto slash = rest.find('/');
    std::string address(rest.substr(0, slash));
    if (address.find(':') == std::string::npos) address += ":80";
    const std::string target(slash == std::string_view::npos ? "/" : rest.substr(slash));

    auto socket = websocket_client::WebSocketClient::connect(address, target, timeouts);
    if (!socket) return base::fail(CleanCashError{fmt::format("connect {}: {}", url, socket.error())});
    return CleanCashClient(std::move(socket).value(), timeouts.exchange);
}

base::Result<CcspMsg, CleanCashError> CleanCashClient::request(std::string_view command,
                                                               const std::vector<std::string>& fields) {
    auto frame = ccsp::build_ccsp(command, fields);
    if (!frame) return base::fail(CleanCashError{fmt::format("send {}: {}", command, frame.error())});
    log_line(fmt::format("SEND {}", shown_frame(*frame)));
    // One deadline for the request and its whole answer: a noisy line that
    // delivers a byte now and then must not hold the till beyond it.
    const auto deadline = std::chrono::steady_clock::now() + answer_time_;
    if (auto sent = socket_.write_binary(*frame, deadline); !sent) {
        return base::fail(CleanCashError{fmt::format("send {}: {}", command, sent.error())});
    }
    std::size_t noise = 0;
    const auto log_noise = [&] {
        if (noise > 0) log_line(fmt::format("NOISE {} bytes dropped while awaiting {} response", noise, command));
    };
    for (;;) {
        const std::size_t ahead = ccsp::noise_ahead(received_);
        received_.erase(0, ahead);
        noise += ahead;
        if (auto found = ccsp::parse_ccsp_first(received_)) {
            received_.erase(0, found->end);
            log_noise();
            log_line(fmt::format("RECV {} {}", found->msg.command, shown_fields(found->msg.fields)));
            return std::move(found->msg);
        }
        // The frame in front is damaged when it has all its bytes and still
        // does not decode: what comes behind it cannot mend it.
        if (received_.size() > ccsp::kMaxFrame) {
            noise += received_.size() - ccsp::kMaxFrame;
            received_.resize(ccsp::kMaxFrame);
        }
        auto message = socket_.read(deadline);
        if (!message) {
            log_noise();
            return base::fail(waiting_error(command, message.error()));
        }
        received_ += *message;
    }
}

base::Result<void, CleanCashError> CleanCashClient::expect_ack(std::string_view command,
                                                               const std::vector<std::string>& fields) {
    auto answer = answer_of(request(command, fields), command, "ACK");
    if (!answer) return base::fail(std::move(answer).error());
    return {};
}

std::optional<std::int64_t> StatusInfo::signed_count() const {
    std::int64_t count = 0;
    const char* end = chain_length.data() + chain_length.size();
    const auto [rest, ec] = std::from_chars(chain_length.data(), end, count);
    if (ec != std::errc() || rest != end || count < 0) return std::nullopt;
    return count;
}

base::Result<StatusInfo, CleanCashError> CleanCashClient::status_check() {
    auto answer = answer_of(request("SIQ", {}), "SIQ", "SIR");
    if (!answer) return base::fail(std::move(answer).error());
    return StatusInfo{field_or_empty(*answer, 0), field_or_empty(*answer, 1)};
}

base::Result<IdentityInfo, CleanCashError> CleanCashClient::identity_check() {
    auto answer = answer_of(request("IQ", {}), "IQ", "IR");
    if (!answer) return base::fail(std::move(answer).error());
    return IdentityInfo{field_or_empty(*answer, 0), field_or_empty(*answer, 1), field_or_empty(*answer, 2)};
}

base::Result<ControlUnitVerification, CleanCashError> CleanCashClient::submit_receipt(
    const SaleRequest& sale) {
    if (auto started = expect_ack("ST", {}); !started) return base::fail(std::move(started).error());
    if (auto data = expect_ack("RH", receipt_fields(sale)); !data) return base::fail(std::move(data).error());
    auto answer = answer_of(request("SQ", {}), "SQ", "SR");
    if (!answer) return base::fail(std::move(answer).error());
    return ControlUnitVerification{field_or_empty(*answer, 0), field_or_empty(*answer, 1)};
}

namespace {
constexpr std::string_view kNotConfigured = "no CleanCash websocket URL configured";
constexpr std::string_view kStatusCheckFailed = "status check failed: ";
constexpr std::string_view kConnectFailed = "connect ";
}  // namespace

ControlUnitVerifier default_verifier(std::string url, Timeouts timeouts) {
    return [url = std::move(url),
            timeouts](const SaleRequest& sale) -> base::Result<ControlUnitVerification, std::string> {
        auto client = CleanCashClient::connect(url, timeouts);
        if (!client) return base::fail(std::move(client).error().message);
        auto status = client->status_check();
        if (!status) return base::fail(std::string(kStatusCheckFailed) + status.error().message);
        auto signed_receipt = client->submit_receipt(sale);
        if (!signed_receipt) return base::fail(std::move(signed_receipt).error().message);
        signed_receipt->unit_count = status->signed_count();
        return std::move(signed_receipt).value();
    };
}

ControlUnitVerifier not_configured_verifier() {
    return [](const SaleRequest&) -> base::Result<ControlUnitVerification, std::string> {
        return base::fail(std::string(kNotConfigured));
    };
}

bool receipt_may_have_reached_unit(std::string_view error) {
    return error != kNotConfigured && !error.starts_with(kStatusCheckFailed) && !error.starts_with(kConnectFailed);
}

namespace {

// Why a connection failed, for the operator: the system's texts of the
// failures a shop meets, and the client's own; any other as it is.
std::string_view connect_reason(std::string_view reason) {
    static constexpr std::pair<std::string_view, std::string_view> kReasons[] = {
        {"Connection refused", "anslutningen nekades"},
        {"The socket was timed out", "inget svar i tid"},
        {"Connection timed out", "inget svar i tid"},
        {"No route to host", "datorn nås inte"},
        {"Network is unreachable", "nätet nås inte"},
        {"only ws:// URLs are supported", "adressen måste börja med ws://"},
        {"no address resolved", "namnet gav ingen adress"},
        {"invalid socket address", "adressen går inte att läsa"},
    };
    for (const auto& [english, swedish] : kReasons) {
        if (reason == english) return swedish;
    }
    return reason;
}

}  // namespace

std::string operator_text(std::string_view error) {
    if (error == kNotConfigured) return "ingen kontrollenhet är inställd (config/cleancash.json)";
    if (error.starts_with(kConnectFailed)) {
        // "connect {url}: {reason}"; the URL holds no ": ".
        const std::string_view rest = error.substr(kConnectFailed.size());
        const auto colon = rest.find(": ");
        if (colon != std::string_view::npos) {
            return fmt::format("kontrollenheten nås inte på {}: {}", rest.substr(0, colon),
                               connect_reason(rest.substr(colon + 2)));
        }
    }
    if (error.starts_with(kStatusCheckFailed)) {
        return fmt::format("kontrollenheten klarade inte statuskontrollen: {}",
                           error.substr(kStatusCheckFailed.size()));
    }
    return std::string(error);
}

bool receipt_refused_by_unit(std::string_view error) {
    return error.starts_with("RH NAK") || error.starts_with("SQ NAK");
}

}  // namespace tovarn::cleancash_client
