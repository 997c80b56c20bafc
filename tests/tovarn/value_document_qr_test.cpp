#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/value_document_qr.hpp"

namespace {

using namespace tovarn::value_document;
using namespace tovarn::value_document_qr;
using Valid = ValueDocumentVerification::Valid;
using Refused = ValueDocumentVerification::Refused;

// 00 01 02 … 1f: the key of the golden vector.
std::string test_key() {
    std::string key;
    for (int i = 0; i < 32; ++i) key += static_cast<char>(i);
    return key;
}

std::string hex(const Digest& digest) {
    std::string out;
    for (const unsigned char byte : digest) out += fmt::format("{:02x}", byte);
    return out;
}

ValueDocument document(ValueDocumentType type, std::int64_t number, std::int64_t amount, std::string issued_at) {
    ValueDocument d;
    d.doc_type = type;
    d.number = number;
    d.amount_minor = amount;
    d.issued_at = std::move(issued_at);
    return d;
}

ValueDocumentVerification valid(ValueDocumentType type, std::int64_t number, std::int64_t amount) {
    return {Valid{type, number, amount}};
}

ValueDocumentVerification refused(std::string reason) { return {Refused{std::move(reason)}}; }

// The golden vector: computed once with another HMAC implementation from the
// constants of the codes. Every code in circulation depends on it: this test
// must never be changed to fit the code.
TEST(value_document_qr, golden_vector) {
    const auto credit = document(ValueDocumentType::Credit, 7, 12345, "2024-03-05T14:22:10");
    EXPECT_EQ(qr_payload(credit, test_key()),
              R"({"t":"credit","n":7,"a":12345,"d":"20240305","h":"08f7f24ebcb1937f"})");
    EXPECT_EQ(manual_code(credit, test_key()), "7 0343");
    EXPECT_EQ(manual_check(test_key(), ValueDocumentType::Credit, 7, 12345), 343u);
}

TEST(value_document_qr, hmac_follows_rfc_4231_for_short_long_and_empty_keys) {
    EXPECT_EQ(hex(hmac_sha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hex(hmac_sha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    EXPECT_EQ(qr_mac("", ValueDocumentType::Bonus, 1, 1, ""), "5f98cf1e46ec7de4");
}

TEST(value_document_qr, the_date_is_the_first_eight_digits_of_the_issue_time) {
    const std::string key = test_key();
    const struct {
        const char* issued_at;
        const char* date;
    } cases[] = {
        {"2024-03-05T14:22:10", "20240305"},
        {"20240305", "20240305"},
        {"2024-3", "20243"},
        {"idag", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const auto d = document(ValueDocumentType::GiftCard, 12, 500, c.issued_at);
        const std::string text = qr_payload(d, key);
        EXPECT_EQ(nlohmann::json::parse(text)["d"], c.date) << c.issued_at;
        // A short date is still covered by the MAC, so the printed text passes.
        EXPECT_EQ(parse_qr(text, key), valid(ValueDocumentType::GiftCard, 12, 500)) << text;
    }
}

TEST(value_document_qr, a_printed_text_passes_with_blanks_and_a_line_feed_around_it) {
    const std::string key = test_key();
    const std::string text = qr_payload(document(ValueDocumentType::Bonus, -3, 9900, "2026-01-31"), key);
    for (const std::string& scanned : {text, "  " + text + "\n", "\t" + text + "\r\n", "\n" + text}) {
        EXPECT_EQ(parse_qr(scanned, key), valid(ValueDocumentType::Bonus, -3, 9900)) << scanned;
        EXPECT_TRUE(looks_like_value_document(scanned));
    }
    // Keys it does not know are ignored.
    std::string extended = text;
    extended.insert(1, R"("x":[1,2],)");
    EXPECT_EQ(parse_qr(extended, key), valid(ValueDocumentType::Bonus, -3, 9900));
}

TEST(value_document_qr, texts_that_are_no_value_document_give_none) {
    const std::string key = test_key();
    for (const char* text : {"12345", "", "   ", "7310000000001", R"({"t":"credit","n":1} x)",
                             R"({"t":"voucher","n":1,"a":1,"d":"","h":""})", R"({"t":"CREDIT"})", R"({"t":5})",
                             R"({"n":1})", R"([{"t":"credit"}])", R"({"t":"credit")", "{\"t\":\"cr\377edit\"}"}) {
        EXPECT_EQ(parse_qr(text, key), std::nullopt) << text;
        EXPECT_FALSE(looks_like_value_document(text)) << text;
    }
}

TEST(value_document_qr, incomplete_or_mistyped_fields_are_refused_naming_the_kind) {
    const std::string key = test_key();
    for (const char* text : {
             R"({"t":"credit"})",
             R"({"t":"credit","n":5.0,"a":100,"d":"20240305","h":"0000000000000000"})",
             R"({"t":"credit","n":5,"a":1e2,"d":"20240305","h":"0000000000000000"})",
             R"({"t":"credit","n":"5","a":100,"d":"20240305","h":"0000000000000000"})",
             R"({"t":"credit","n":5,"a":100,"d":20240305,"h":"0000000000000000"})",
             R"({"t":"credit","n":5,"a":100,"d":"20240305","h":null})",
             R"({"t":"credit","n":18446744073709551615,"a":100,"d":"20240305","h":"0000000000000000"})",
         }) {
        EXPECT_EQ(parse_qr(text, key), refused("TILLGODOKVITTO med ofullständig kod")) << text;
    }
    EXPECT_EQ(parse_qr(R"({"t":"gift_card","a":1})", key), refused("PRESENTKORT med ofullständig kod"));
}

TEST(value_document_qr, any_changed_field_is_refused_as_altered) {
    const std::string key = test_key();
    const std::string printed = qr_payload(document(ValueDocumentType::Credit, 7, 12345, "2024-03-05"), key);
    ASSERT_EQ(printed, R"({"t":"credit","n":7,"a":12345,"d":"20240305","h":"08f7f24ebcb1937f"})");
    const nlohmann::ordered_json original = nlohmann::ordered_json::parse(printed);
    const struct {
        const char* field;
        nlohmann::ordered_json value;
        const char* message;
    } cases[] = {
        {"t", "gift_card", "PRESENTKORT 7: koden stämmer inte - handlingen kan vara ändrad eller förfalskad"},
        {"n", 8, "TILLGODOKVITTO 8: koden stämmer inte - handlingen kan vara ändrad eller förfalskad"},
        {"a", 1234500, "TILLGODOKVITTO 7: koden stämmer inte - handlingen kan vara ändrad eller förfalskad"},
        {"d", "20240306", "TILLGODOKVITTO 7: koden stämmer inte - handlingen kan vara ändrad eller förfalskad"},
        {"h", "08f7f24ebcb1937e", "TILLGODOKVITTO 7: koden stämmer inte - handlingen kan vara ändrad eller förfalskad"},
        // A MAC of another length or case never matches.
        {"h", "", "TILLGODOKVITTO 7: koden stämmer inte - handlingen kan vara ändrad eller förfalskad"},
        {"h", "08f7f24ebcb1937f0", "TILLGODOKVITTO 7: koden stämmer inte - handlingen kan vara ändrad eller förfalskad"},
        {"h", "08F7F24EBCB1937F", "TILLGODOKVITTO 7: koden stämmer inte - handlingen kan vara ändrad eller förfalskad"},
    };
    for (const auto& c : cases) {
        auto changed = original;
        changed[c.field] = c.value;
        EXPECT_EQ(parse_qr(changed.dump(), key), refused(c.message)) << changed.dump();
    }
    // The same text under another key is a forgery.
    EXPECT_EQ(parse_qr(printed, std::string(32, 'x')),
              refused("TILLGODOKVITTO 7: koden stämmer inte - handlingen kan vara ändrad eller förfalskad"));
    // A "t" that names no kind makes it no value document at all.
    auto unknown = original;
    unknown["t"] = "voucher";
    EXPECT_EQ(parse_qr(unknown.dump(), key), std::nullopt);
}

TEST(value_document_qr, a_genuine_code_without_amount_is_refused) {
    const std::string key = test_key();
    for (const std::int64_t amount : {0, -500}) {
        const std::string text = fmt::format(R"({{"t":"bonus","n":4,"a":{},"d":"20240305","h":"{}"}})", amount,
                                             qr_mac(key, ValueDocumentType::Bonus, 4, amount, "20240305"));
        EXPECT_EQ(parse_qr(text, key), refused("BONUSCHECK 4 har inget belopp")) << text;
    }
}

TEST(value_document_qr, manual_codes_bind_number_and_amount) {
    const std::string key = test_key();
    // manual_check(key, credit, 123, 802) and (…, 5, 26204) are both 42.
    ASSERT_EQ(manual_check(key, ValueDocumentType::Credit, 123, 802), 42u);
    ASSERT_EQ(manual_check(key, ValueDocumentType::Credit, 5, 26204), 42u);
    EXPECT_EQ(manual_code(document(ValueDocumentType::Credit, 5, 26204, ""), key), "5 0042");

    const auto credit = ValueDocumentType::Credit;
    const std::string digits_only = "Checksumman får bara innehålla siffror";
    const std::string too_short = "För kort - ange numret följt av de 4 kontrollsiffrorna";
    const struct {
        std::int64_t amount;
        std::string typed;
        ValueDocumentVerification outcome;
    } cases[] = {
        {802, "1230042", valid(credit, 123, 802)},
        {802, "1 2 3 0 0 4 2", valid(credit, 123, 802)},
        {802, " 123\t00\n42 ", valid(credit, 123, 802)},
        {802, "0001230042", valid(credit, 123, 802)},
        {26204, "5 0042", valid(credit, 5, 26204)},
        {12345, "7 0343", valid(credit, 7, 12345)},
        // The right code with a wrong amount, and a wrong check.
        {803, "123 0042", refused("TILLGODOKVITTO 123: checksumman stämmer inte med beloppet - kontrollera båda")},
        {802, "123 0043", refused("TILLGODOKVITTO 123: checksumman stämmer inte med beloppet - kontrollera båda")},
        {802, "12a40042", refused(digits_only)},
        {802, "123-0042", refused(digits_only)},
        {802, "", refused(digits_only)},
        {802, "   ", refused(digits_only)},
        {802, "１２３００４２", refused(digits_only)},
        {802, "0042", refused(too_short)},
        {802, "4 2", refused(too_short)},
        {802, std::string(25, '9'), refused("Ogiltigt nummer")},
        {802, "9223372036854775808 0042", refused("Ogiltigt nummer")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verify_manual(credit, c.amount, c.typed, key), c.outcome) << c.typed;
    }
    // The same code is no gift card's.
    EXPECT_EQ(verify_manual(ValueDocumentType::GiftCard, 802, "123 0042", key),
              refused("PRESENTKORT 123: checksumman stämmer inte med beloppet - kontrollera båda"));
}

TEST(value_document_qr, printed_codes_verify_across_kinds_and_numbers) {
    const std::string key = test_key();
    for (const auto type : ValueDocumentType::kAll) {
        for (const std::int64_t number : {1, 99, 1000000}) {
            const auto d = document(type, number, 4711, "2026-12-16T09:00:00");
            EXPECT_EQ(parse_qr(qr_payload(d, key), key), valid(type, number, 4711));
            EXPECT_EQ(verify_manual(type, 4711, manual_code(d, key), key), valid(type, number, 4711));
        }
    }
}

}  // namespace
