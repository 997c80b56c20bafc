#include "src/ccsp.hpp"

#include <fmt/format.h>

#include "base/src/ascii.hpp"
#include "base/src/utf8.hpp"

namespace tovarn::ccsp {
namespace {

constexpr std::string_view kMagic = "#!#";
constexpr std::size_t kOverhead = 9;  // magic, length, checksum, carriage return

unsigned char xor_of(std::string_view bytes) {
    unsigned char sum = 0;
    for (const char c : bytes) sum ^= static_cast<unsigned char>(c);
    return sum;
}

// Only digits of either case: no sign, no prefix, no blank.
std::optional<std::size_t> read_hex(std::string_view digits) {
    std::size_t value = 0;
    for (const char c : digits) {
        const int d = base::ascii::hex_digit(c);
        if (d < 0) return std::nullopt;
        value = value * 16 + static_cast<std::size_t>(d);
    }
    return value;
}

}  // namespace

base::Result<std::string, std::string> build_ccsp(std::string_view command,
                                                  const std::vector<std::string>& fields) {
    std::string body = "#";
    body += command;
    body += '#';
    for (const auto& field : fields) {
        if (field.empty()) {
            body += ' ';
        } else {
            for (const char c : field) {
                body += c;
                if (c == '#') body += '#';
            }
        }
        body += '#';
    }
    if (body.size() > kMaxBody) {
        return base::fail(fmt::format("CCSP body of {} bytes does not fit the length field (at most {})",
                                      body.size(), kMaxBody));
    }
    std::string frame = fmt::format("{}{:03X}{}", kMagic, body.size() + kOverhead, body);
    frame += fmt::format("{:02X}\r", xor_of(frame));
    return frame;
}

std::optional<CcspMsg> parse_ccsp(std::string_view data) {
    if (data.size() <= 12 || !data.starts_with(kMagic)) return std::nullopt;
    const auto length = read_hex(data.substr(3, 3));
    if (!length || *length < kOverhead || *length > data.size()) return std::nullopt;
    const std::size_t L = *length;
    if (data[L - 1] != '\r') return std::nullopt;
    const auto sum = read_hex(data.substr(L - 3, 2));
    if (!sum || *sum != xor_of(data.substr(0, L - 3))) return std::nullopt;

    const std::string_view body = data.substr(6, L - kOverhead);
    if (!base::utf8::is_valid(body) || !body.starts_with('#')) return std::nullopt;
    const auto close = body.find('#', 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view command = body.substr(1, close - 1);
    if (command.empty() || command.size() > 3) return std::nullopt;
    return CcspMsg{std::string(command), parse_fields(body.substr(close + 1))};
}

std::vector<std::string> parse_fields(std::string_view text) {
    std::vector<std::string> fields;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '#') {
            current += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '#') {
            current += '#';
            ++i;
        } else {
            fields.push_back(std::move(current));
            current.clear();
        }
    }
    return fields;
}

std::optional<Found> parse_ccsp_first(std::string_view data) {
    const auto start = data.find(kMagic);
    if (start == std::string_view::npos) return std::nullopt;
    auto msg = parse_ccsp(data.substr(start));
    if (!msg) return std::nullopt;
    // parse_ccsp checked the length field, so it reads again without fail.
    const std::size_t length = *read_hex(data.substr(start + 3, 3));
    return Found{std::move(*msg), start + length};
}

std::size_t noise_ahead(std::string_view data) {
    const auto start = data.find(kMagic);
    if (start != std::string_view::npos) return start;
    if (data.ends_with(kMagic.substr(0, 2))) return data.size() - 2;
    if (data.ends_with(kMagic.substr(0, 1))) return data.size() - 1;
    return data.size();
}

}  // namespace tovarn::ccsp
