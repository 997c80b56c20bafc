#include "src/sie.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/src/utf8.hpp"

namespace tovarn::sie {
namespace {

using bookkeeping::Voucher;
using chart_of_accounts::ChartOfAccounts;

// The letters outside ASCII that PC8 has, at their code page 437 places;
// Ø and ø take the places code page 865 gives them.
constexpr std::array<std::pair<char32_t, unsigned char>, 36> kPc8Letters{{
    {U'Ç', 0x80}, {U'ü', 0x81}, {U'é', 0x82}, {U'â', 0x83}, {U'ä', 0x84}, {U'à', 0x85},
    {U'å', 0x86}, {U'ç', 0x87}, {U'ê', 0x88}, {U'ë', 0x89}, {U'è', 0x8A}, {U'ï', 0x8B},
    {U'î', 0x8C}, {U'ì', 0x8D}, {U'Ä', 0x8E}, {U'Å', 0x8F}, {U'É', 0x90}, {U'æ', 0x91},
    {U'Æ', 0x92}, {U'ô', 0x93}, {U'ö', 0x94}, {U'ò', 0x95}, {U'û', 0x96}, {U'ù', 0x97},
    {U'ÿ', 0x98}, {U'Ö', 0x99}, {U'Ü', 0x9A}, {U'ø', 0x9B}, {U'£', 0x9C}, {U'Ø', 0x9D},
    {U'á', 0xA0}, {U'í', 0xA1}, {U'ó', 0xA2}, {U'ú', 0xA3}, {U'ñ', 0xA4}, {U'Ñ', 0xA5},
}};

// A value of the file with every control character (C0 and DEL) made '?':
// a line end inside a name would otherwise start a record.
std::string plain(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return out;
}

std::string quoted_field(std::string_view text) {
    return field(plain(text));
}

// Kronor, a point and two öre digits, the sign first: "1234.50", "-0.05".
std::string amount_text(std::int64_t debit_minor, std::int64_t credit_minor) {
    // In 128 bits so that no pair of 64-bit amounts can overflow.
    const __int128 minor = static_cast<__int128>(debit_minor) - credit_minor;
    const unsigned __int128 magnitude = minor < 0 ? -static_cast<unsigned __int128>(minor) : minor;
    return fmt::format("{}{}.{:02}", minor < 0 ? "-" : "", static_cast<std::uint64_t>(magnitude / 100),
                       static_cast<unsigned>(magnitude % 100));
}

std::string account_name(const ChartOfAccounts& chart, const std::string& number) {
    const auto found = std::find_if(chart.accounts.begin(), chart.accounts.end(),
                                    [&](const chart_of_accounts::Account& a) { return a.number == number; });
    return found == chart.accounts.end() ? std::string() : found->name;
}

}  // namespace

std::string field(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string to_pc8(std::string_view text) {
    std::string out;
    for (const char32_t c : base::utf8::code_points(text)) {
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        const auto found = std::find_if(kPc8Letters.begin(), kPc8Letters.end(),
                                        [c](const auto& letter) { return letter.first == c; });
        out += found == kPc8Letters.end() ? '?' : static_cast<char>(found->second);
    }
    return out;
}

std::string render_sie(const Voucher& voucher, const ChartOfAccounts& chart, std::string_view company_name,
                       std::string_view organisation_number, std::string_view generation_date) {
    std::string text;
    const auto line = [&text](std::string_view record) {
        text += record;
        text += "\r\n";
    };
    line("#FLAGGA 0");
    line(fmt::format("#PROGRAM {} {}", field("tovarn"), field("0.1.0")));
    line("#FORMAT PC8");
    line(fmt::format("#GEN {}", plain(generation_date)));
    line("#SIETYP 4");
    line(fmt::format("#ORGNR {}", plain(organisation_number)));
    line(fmt::format("#FNAMN {}", quoted_field(company_name)));

    std::set<std::string> used;  // byte-wise ascending
    for (const auto& l : voucher.lines) used.insert(l.account);
    for (const auto& account : used) {
        line(fmt::format("#KONTO {} {}", plain(account), quoted_field(account_name(chart, account))));
    }

    line(fmt::format("#VER {} {} {} {}", quoted_field(voucher.series), field(std::to_string(voucher.number)),
                     plain(voucher.date), quoted_field(voucher.text)));
    line("{");
    for (const auto& l : voucher.lines) {
        line(fmt::format("   #TRANS {} {{}} {}", plain(l.account),
                         amount_text(l.debit_minor, l.credit_minor)));
    }
    line("}");
    return to_pc8(text);
}

}  // namespace tovarn::sie
