#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "src/sie.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::run_command;
using testing_support::shell_quoted;
using testing_support::TempDir;
using tovarn::bookkeeping::Voucher;
using tovarn::chart_of_accounts::ChartOfAccounts;
using tovarn::sie::field;
using tovarn::sie::render_sie;
using tovarn::sie::to_pc8;

const std::filesystem::path kSource(VEXO_SOURCE_DIR);

std::string sie_golden(const std::string& name) {
    return TempDir::read(kSource / "tests/tovarn/golden/sie" / name);
}

// The independent checker's exit status, with its complaints on failure.
testing_support::CommandOutput sie_check(const std::filesystem::path& file) {
    return run_command("bash " + shell_quoted((kSource / "tests/tools/sie_check.sh").string()) + " " +
                       shell_quoted(file.string()) + " 2>&1");
}

testing_support::CommandOutput voucher_sie(const std::filesystem::path& data_dir,
                                           const std::filesystem::path& out, const std::string& extra = "") {
    return run_command(std::string(VOUCHER_SIE) + " " + shell_quoted(data_dir.string()) + " " +
                       shell_quoted(out.string()) + extra + " 2>&1");
}

// A data directory with the sample company information and no chart yet.
std::filesystem::path sample_data(const TempDir& dir) {
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data / "config");
    std::filesystem::copy_file(kSource / "examples/data/config/company_info.json",
                               data / "config/company_info.json");
    return data;
}

// The voucher of the day in the example: card 150:00, cash 100:00, 25 % sales
// of 200:00 with 40:00 VAT. It does not balance, and need not for the writer.
Voucher example_voucher() {
    return {"Z",
            12,
            "20250314",
            "Dagsrapport Z12, Kassa 1",
            {{"1580", 15000, 0, "Försäljning KORT"},
             {"1910", 10000, 0, "Försäljning KONTANT"},
             {"2611", 0, 4000, "Utgående moms 25 %"},
             {"3001", 0, 16000, "Försäljning 25 %"}},
            0};
}

// The #TRANS records of a file, without their line ends.
std::vector<std::string> transactions(const std::string& sie) {
    std::vector<std::string> out;
    for (std::size_t at = sie.find("   #TRANS "); at != std::string::npos;
         at = sie.find("   #TRANS ", at + 1))
        out.push_back(sie.substr(at + 3, sie.find("\r\n", at) - at - 3));
    return out;
}

TEST(sie, the_example_voucher_byte_for_byte) {
    EXPECT_EQ(render_sie(example_voucher(), ChartOfAccounts::bas_default(), "Kaffebaren AB", "556677-8899",
                         "20250314"),
              sie_golden("example.si"));
    const auto decoded = run_command("iconv -f CP865 -t UTF-8 " +
                                     shell_quoted((kSource / "tests/tovarn/golden/sie/example.si").string()));
    EXPECT_EQ(decoded.status, 0);
    EXPECT_NE(decoded.output.find("#KONTO 1580 \"Fordringar kortinlösare\"\r\n"), std::string::npos)
        << decoded.output;
}

TEST(sie, escapes_unlisted_accounts_and_odd_values) {
    const Voucher voucher{"Z",
                          -3,
                          "",
                          "Dagsrapport Z-3, Kassa 1",
                          {{"1910", 123450, 0, "x"}, {"9999", 0, 123445, "y"}, {"2999", 0, 5, "z"}},
                          0};
    const auto sie =
        render_sie(voucher, ChartOfAccounts::bas_default(), "Café \"Hörnet\" \\ AB\nNorr", "556677-8899", "");
    EXPECT_EQ(sie, sie_golden("escaped_company.si"));
    TempDir dir;
    const auto file = dir.write("escaped.si", sie);
    const auto checked = sie_check(file);
    EXPECT_EQ(checked.status, 0) << checked.output;
}

TEST(sie, a_voucher_without_lines_has_an_empty_block) {
    const auto sie = render_sie(Voucher{"Z", 0, "20250314", "Dagsrapport Z0, Kassa 1", {}, 0},
                                ChartOfAccounts::bas_default(), "AB", "1", "20250314");
    EXPECT_EQ(sie.find("#KONTO"), std::string::npos);
    const std::string tail =
        "#FNAMN \"AB\"\r\n#VER \"Z\" \"0\" 20250314 \"Dagsrapport Z0, Kassa 1\"\r\n{\r\n}\r\n";
    ASSERT_GE(sie.size(), tail.size());
    EXPECT_EQ(sie.substr(sie.size() - tail.size()), tail);
}

TEST(sie, amounts_in_kronor_and_ore) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    Voucher voucher{"Z", 1, "", "", {}, 0};
    voucher.lines = {{"1", 123450, 0, ""}, {"2", 0, 5, ""},   {"3", 0, 0, ""},   {"4", 7, 0, ""},
                     {"5", max, 0, ""},    {"6", 0, max, ""}, {"7", min, 0, ""}, {"8", max, min, ""}};
    EXPECT_EQ(transactions(render_sie(voucher, ChartOfAccounts{}, "", "", "")),
              (std::vector<std::string>{
                  "#TRANS 1 {} 1234.50", "#TRANS 2 {} -0.05", "#TRANS 3 {} 0.00", "#TRANS 4 {} 0.07",
                  "#TRANS 5 {} 92233720368547758.07", "#TRANS 6 {} -92233720368547758.07",
                  "#TRANS 7 {} -92233720368547758.08", "#TRANS 8 {} 184467440737095516.15"}));
}

// A line end inside a value would start a record of its own.
TEST(sie, control_characters_in_values_become_question_marks) {
    auto chart = ChartOfAccounts::bas_default();
    chart.accounts[2].name = "Kassa\r\n#KONTO 1 \"x\"";
    const Voucher voucher{"Z\n",
                          1,
                          "2025\r0314",
                          "Dagsrapport Z1, Kassa\n1\t\x7f",
                          {{"1910", 100, 0, ""}, {"19\n10", 0, 100, ""}},
                          0};
    const auto sie = render_sie(voucher, chart, "A\nB", "5566\n77", "2025\n0314");
    EXPECT_NE(sie.find("#KONTO 1910 \"Kassa??#KONTO 1 \\\"x\\\"\"\r\n"), std::string::npos) << sie;
    EXPECT_NE(sie.find("#VER \"Z?\" \"1\" 2025?0314 \"Dagsrapport Z1, Kassa?1??\"\r\n"), std::string::npos)
        << sie;
    EXPECT_NE(sie.find("#GEN 2025?0314\r\n#SIETYP 4\r\n#ORGNR 5566?77\r\n#FNAMN \"A?B\"\r\n"),
              std::string::npos)
        << sie;
    EXPECT_NE(sie.find("   #TRANS 19?10 {} -1.00\r\n"), std::string::npos) << sie;
    std::size_t records = 0;
    for (std::size_t i = 0; i < sie.size(); ++i) {
        if (sie[i] == '\n') {
            ++records;
            EXPECT_TRUE(i > 0 && sie[i - 1] == '\r') << "bare line feed at " << i;
        } else if (sie[i] == '\r') {
            EXPECT_TRUE(i + 1 < sie.size() && sie[i + 1] == '\n') << "bare carriage return at " << i;
        }
    }
    EXPECT_EQ(records, 14u);  // seven header records, two #KONTO, #VER, {, two #TRANS, }
}

TEST(sie, field_escapes_backslashes_before_quotes) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "\"\""},           {"Kassa", "\"Kassa\""},   {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\\\b\""}, {"\\\"", "\"\\\\\\\"\""}, {"åäö", "\"åäö\""},
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(field(text), quoted) << text;
}

TEST(sie, pc8_letters_and_the_rest) {
    const std::pair<const char*, unsigned char> letters[] = {
        {"£", 0x9C}, {"Ä", 0x8E}, {"Å", 0x8F}, {"Æ", 0x92}, {"Ç", 0x80}, {"É", 0x90},
        {"Ñ", 0xA5}, {"Ö", 0x99}, {"Ø", 0x9D}, {"Ü", 0x9A}, {"à", 0x85}, {"á", 0xA0},
        {"â", 0x83}, {"ä", 0x84}, {"å", 0x86}, {"æ", 0x91}, {"ç", 0x87}, {"è", 0x8A},
        {"é", 0x82}, {"ê", 0x88}, {"ë", 0x89}, {"ì", 0x8D}, {"í", 0xA1}, {"î", 0x8C},
        {"ï", 0x8B}, {"ñ", 0xA4}, {"ò", 0x95}, {"ó", 0xA2}, {"ô", 0x93}, {"ö", 0x94},
        {"ø", 0x9B}, {"ù", 0x97}, {"ú", 0xA3}, {"û", 0x96}, {"ü", 0x81}, {"ÿ", 0x98},
    };
    for (const auto& [letter, byte] : letters)
        EXPECT_EQ(to_pc8(letter), std::string(1, static_cast<char>(byte))) << letter;
    const std::pair<std::string, std::string> texts[] = {
        {"ß€§°ÈÕ", "??????"},
        {"plain ASCII\t~\x7f", "plain ASCII\t~\x7f"},
        {"Gr\xfc"
         "n",
         "Gr?n"},  // a byte that is no UTF-8 is one unknown character
        {"😀 ok", "? ok"},
        {"", ""},
    };
    for (const auto& [text, pc8] : texts) EXPECT_EQ(to_pc8(text), pc8) << text;
}

TEST(sie, the_typical_day_from_a_data_directory) {
    TempDir dir;
    const auto data = sample_data(dir);
    const auto balanced = dir.path() / "bokforing.si";
    const auto balanced_run = voucher_sie(data, balanced);
    ASSERT_EQ(balanced_run.status, 0) << balanced_run.output;
    EXPECT_TRUE(std::filesystem::exists(data / "config/chart_of_accounts.json"));
    EXPECT_EQ(TempDir::read(balanced), sie_golden("typical_day.si"));

    const auto difference = dir.path() / "differens.si";
    const auto difference_run = voucher_sie(data, difference, " --difference");
    ASSERT_EQ(difference_run.status, 0) << difference_run.output;
    EXPECT_EQ(TempDir::read(difference), sie_golden("typical_day_difference.si"));

    for (const auto& file : {balanced, difference}) {
        const auto checked = sie_check(file);
        EXPECT_EQ(checked.status, 0) << file << ": " << checked.output;
    }
}

TEST(sie, voucher_sie_writes_nothing_when_the_day_cannot_be_booked) {
    TempDir dir;
    const auto data = sample_data(dir);
    auto chart = ChartOfAccounts::bas_default();
    chart.imbalance.clear();
    ASSERT_TRUE(chart.save(data / "config/chart_of_accounts.json"));
    const auto out = dir.path() / "bokforing.si";
    const auto refused = voucher_sie(data, out, " --difference");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("verifikatet går inte ihop (1 öre) och inget avräkningskonto är angivet"),
              std::string::npos)
        << refused.output;
    EXPECT_FALSE(std::filesystem::exists(out));

    dir.write("data/config/chart_of_accounts.json", "{");
    const auto unreadable = voucher_sie(data, out);
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_NE(unreadable.output.find((data / "config/chart_of_accounts.json").string() + ": "),
              std::string::npos)
        << unreadable.output;
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(sie, the_checker_refuses_broken_files) {
    const std::pair<const char*, const char*> broken[] = {
        {"unbalanced.si", "sums to -1 öre, not 0"},
        {"bare_lf.si", "line 9: ends with a bare line feed"},
        {"trans_outside_block.si", "line 15: #TRANS outside a #VER block"},
    };
    for (const auto& [name, complaint] : broken) {
        const auto checked = sie_check(kSource / "tests/tovarn/fixtures/sie" / name);
        EXPECT_EQ(checked.status, 1) << name;
        EXPECT_NE(checked.output.find(complaint), std::string::npos) << name << ": " << checked.output;
    }
}

}  // namespace
