#include "src/nets_ecr.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/src/utf8.hpp"

namespace tovarn::nets_ecr {
namespace {

constexpr char kFieldSeparator = ';';
constexpr char kRecordSeparator = '\x1c';
constexpr std::size_t kIssuerRecordLength = 40;
constexpr std::size_t kSendDataPayloadOffset = 11;
constexpr std::string_view kEcrIdentification = "NTS;tovarn;1.0;00000001;";

std::string decode(std::string_view bytes) {
    return base::utf8::from_latin1(bytes);
}

std::string trimmed(std::string_view bytes) {
    return std::string(base::utf8::trim(decode(bytes)));
}

std::string end_trimmed(std::string_view bytes) {
    return std::string(base::utf8::trim_end(decode(bytes)));
}

// The bytes at [offset, offset + width), or nothing when they run past the end.
std::string_view bytes_at(std::string_view message, std::size_t offset, std::size_t width) {
    if (offset > message.size() || width > message.size() - offset) return {};
    return message.substr(offset, width);
}

std::string text_field(std::string_view message, std::size_t offset, std::size_t width) {
    return trimmed(bytes_at(message, offset, width));
}

bool byte_is(std::string_view message, std::size_t at, char expected) {
    return at < message.size() && message[at] == expected;
}

// Everything from `offset` on, empty when the message has no byte after it.
std::string_view tail_after(std::string_view message, std::size_t offset) {
    return message.size() > offset ? message.substr(offset) : std::string_view{};
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

Display parse_display(std::string_view message) {
    std::string_view text = tail_after(message, 4);
    if (byte_is(message, 3, '1')) {
        const auto first = text.find(kFieldSeparator);
        const auto second = first == std::string_view::npos ? first : text.find(kFieldSeparator, first + 1);
        if (second != std::string_view::npos) text.remove_prefix(second + 1);
    }
    return {.text = end_trimmed(text), .customer = byte_is(message, 1, '1')};
}

PrintText parse_print_text(std::string_view message) {
    std::string_view text = tail_after(message, 4);
    while (!text.empty() && text.back() == '\x0c') text.remove_suffix(1);
    PrintText out;
    for (const auto line : split(text, '\n')) out.lines.push_back(end_trimmed(line));
    return out;
}

LocalModeResult parse_local_mode(std::string_view message) {
    LocalModeResult out;
    out.approved = byte_is(message, 1, ' ');
    if (message.size() < 6) return out;
    const auto fields = split(message.substr(5), kFieldSeparator);
    const auto field = [&](std::size_t number) {
        return number <= fields.size() ? trimmed(fields[number - 1]) : std::string();
    };
    out.pan = field(1);
    out.time = field(2);
    out.stan_auth = field(5);
    return out;
}

SendDataBlock parse_send_data(std::string_view message) {
    SendDataBlock out{.subfunction = decode(message.substr(1, 2)), .payload = Other{}};
    const std::string_view payload = message.substr(kSendDataPayloadOffset);
    if (out.subfunction == "01") {
        out.payload = parse_report_header(payload);
    } else if (out.subfunction == "02" || out.subfunction == "04" || out.subfunction == "05") {
        out.payload = parse_issuer_totals(payload);
    } else if (out.subfunction == "07") {
        out.payload = Info{end_trimmed(payload)};
    } else {
        out.payload = Other{decode(payload)};
    }
    return out;
}

}  // namespace

std::string build_h51_purchase(std::int64_t amount_minor) {
    return fmt::format("Q{}{:011}0{:11}0{:11}", std::string(26, '0'), std::max<std::int64_t>(amount_minor, 0),
                       "", "");
}

std::string build_h53_admin(std::string_view code) {
    return fmt::format("S{}{}{}", std::string(24, '0'), code.substr(0, 2), kRecordSeparator);
}

std::string build_h61(std::uint32_t display_columns) {
    return fmt::format("aS081100  ;{:<32}00{:02}1  0", kEcrIdentification.substr(0, 32),
                       std::min<std::uint32_t>(display_columns, 99));
}

Inbound parse_inbound(std::string_view message) {
    if (message.empty()) return Unrecognised{};
    switch (message[0]) {
        case 'A':
            return parse_display(message);
        case 'B':
            return parse_print_text(message);
        case 'C':
            return ResetTimer{};
        case 'D':
            return LocalMode{parse_local_mode(message)};
        case 'I':
            if (message.size() < kSendDataPayloadOffset) break;
            return SendData{parse_send_data(message)};
        case '[':
            return Ack{};
        case '`':
            return InfoRequest{};
        case 'b':
            return Status{parse_status_response(message)};
        default:
            break;
    }
    return Unrecognised{static_cast<std::uint8_t>(message[0])};
}

ReportHeader parse_report_header(std::string_view payload) {
    return {.site = text_field(payload, 0, 6), .session = text_field(payload, 6, 3), .time = text_field(payload, 9, 14)};
}

TerminalStatus parse_status_response(std::string_view message) {
    return {.self_test_ok = message.size() < 2 || message[1] == ' ',
            .bank_online = message.size() < 3 || message[2] == ' ',
            .tid = text_field(message, 3, 8),
            .site = text_field(message, 11, 6),
            .version = text_field(message, 17, 4)};
}

std::vector<IssuerTotals> parse_issuer_totals(std::string_view payload) {
    std::vector<IssuerTotals> out;
    if (payload.empty()) return out;
    for (const auto record : split(payload, kRecordSeparator)) {
        if (record.size() < kIssuerRecordLength) continue;
        const std::int64_t total = parse_number(record.substr(7, 11));
        out.push_back({.issuer_id = decode(record.substr(0, 2)),
                       .transaction_count = parse_number(record.substr(2, 4)),
                       .total_minor = record[6] == '-' ? -total : total,
                       .cash_minor = parse_number(record.substr(18, 11)),
                       .deposit_minor = parse_number(record.substr(29, 11))});
    }
    return out;
}

std::int64_t parse_number(std::string_view field) {
    const std::string text = trimmed(field);
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    if (digits.empty()) return 0;
    // Accumulated as a negative number, so that the smallest value fits too.
    std::int64_t value = 0;
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    for (const char c : digits) {
        if (c < '0' || c > '9') return 0;
        const int digit = c - '0';
        if (value < (kMin + digit) / 10) return 0;
        value = value * 10 - digit;
    }
    if (negative) return value;
    return value == kMin ? 0 : -value;
}

std::optional<Span> pan_span(std::string_view message) {
    if (message.size() < 6 || message[0] != 'D') return std::nullopt;
    const auto end = message.find(kFieldSeparator, 5);
    return Span{.offset = 5, .length = (end == std::string_view::npos ? message.size() : end) - 5};
}

std::string mask_pan(std::string_view text) {
    std::string out(text);
    std::size_t keep = 4;
    for (auto it = out.rbegin(); it != out.rend(); ++it) {
        if (*it < '0' || *it > '9') continue;
        if (keep > 0) {
            --keep;
        } else {
            *it = '*';
        }
    }
    return out;
}

}  // namespace tovarn::nets_ecr
