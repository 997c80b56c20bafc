#include <gtest/gtest.h>

#include <string>

#include "src/value_document.hpp"
#include "src/value_document_qr.hpp"

namespace {

using namespace tovarn::value_document;
using Json = nlohmann::ordered_json;

std::string error_of(const char* text) {
    const auto r = value_document_from_json(Json::parse(text));
    return r ? "" : r.error().message;
}

TEST(value_document, kinds_have_codes_and_display_names) {
    EXPECT_EQ(ValueDocumentType(ValueDocumentType::Credit).code(), "credit");
    EXPECT_EQ(ValueDocumentType(ValueDocumentType::GiftCard).code(), "gift_card");
    EXPECT_EQ(ValueDocumentType(ValueDocumentType::Bonus).code(), "bonus");
    EXPECT_EQ(ValueDocumentType(ValueDocumentType::Credit).display_name(), "TILLGODOKVITTO");
    EXPECT_EQ(ValueDocumentType(ValueDocumentType::GiftCard).display_name(), "PRESENTKORT");
    EXPECT_EQ(ValueDocumentType(ValueDocumentType::Bonus).display_name(), "BONUSCHECK");
    EXPECT_EQ(ValueDocumentType::from_code("gift_card"), ValueDocumentType::GiftCard);
    for (const char* code : {"Credit", " credit", "", "credit "}) {
        EXPECT_FALSE(ValueDocumentType::from_code(code)) << code;
    }
}

TEST(value_document, json_form_writes_all_ten_keys_in_order) {
    ValueDocument d;
    d.doc_type = ValueDocumentType::GiftCard;
    d.number = 7;
    d.amount_minor = 50000;
    d.issued_at = "2026-03-05T14:07:09";
    EXPECT_EQ(value_document_to_json(d).dump(),
              R"({"type":"gift_card","number":7,"amount_minor":50000,"issued_at":"2026-03-05T14:07:09",)"
              R"("issued_on_receipt":null,"redeemed_at":null,"redeemed_on_receipt":null,)"
              R"("replaces_number":null,"valid_until":null,"voided":false})");

    d.issued_on_receipt = 12;
    d.redeemed_at = "2026-03-06T10:00:00";
    d.redeemed_on_receipt = -3;
    d.replaces_number = 6;
    d.valid_until = "2027-03-05";
    d.voided = true;
    const auto back = value_document_from_json(value_document_to_json(d));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, d);
}

TEST(value_document, reading_takes_defaults_for_absent_or_mistyped_options) {
    const auto d = value_document_from_json(Json::parse(R"({"type":"bonus","number":3,"amount_minor":500})"));
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(d->doc_type, ValueDocumentType::Bonus);
    EXPECT_EQ(d->number, 3);
    EXPECT_EQ(d->amount_minor, 500);
    EXPECT_EQ(d->issued_at, "");
    EXPECT_FALSE(d->issued_on_receipt || d->redeemed_at || d->redeemed_on_receipt || d->replaces_number ||
                 d->valid_until);
    EXPECT_FALSE(d->voided);

    const auto odd = value_document_from_json(
        Json::parse(R"({"type":"credit","number":-4,"amount_minor":1,"issued_at":5,"issued_on_receipt":"12",)"
                    R"("redeemed_at":null,"replaces_number":2.0,"voided":"true","extra":1})"));
    ASSERT_TRUE(odd) << odd.error().message;
    EXPECT_EQ(odd->number, -4);
    EXPECT_EQ(odd->issued_at, "");
    EXPECT_FALSE(odd->issued_on_receipt || odd->redeemed_at || odd->replaces_number);
    EXPECT_FALSE(odd->voided);
}

TEST(value_document, reading_names_the_first_missing_required_key) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"type":"bonus","number":3.0,"amount_minor":1})", "nummer saknas"},
        {R"({"type":"bonus","number":1e3,"amount_minor":1})", "nummer saknas"},
        {R"({"type":"bonus","number":18446744073709551615,"amount_minor":1})", "nummer saknas"},
        {R"({"type":"BONUS","number":1,"amount_minor":1})", "okänd typ av värdehandling"},
        {R"({"number":1})", "okänd typ av värdehandling"},
        {R"({"type":"bonus"})", "nummer saknas"},
        {R"({"type":"bonus","number":1,"amount_minor":"5"})", "belopp saknas"},
        {R"([1,2])", "okänd typ av värdehandling"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(error_of(text), message) << text;
}

TEST(value_document, a_till_without_register_knows_nothing_and_makes_nothing) {
    NoValueDocumentStore store;
    const std::string no_register = "Inget register för värdehandlingar är konfigurerat";
    EXPECT_FALSE(store.is_enabled());
    const auto found = store.find(ValueDocumentType::Credit, 1);
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
    ASSERT_TRUE(store.outstanding_total_minor(ValueDocumentType::Bonus));
    EXPECT_EQ(*store.outstanding_total_minor(ValueDocumentType::Bonus), 0);
    ASSERT_TRUE(store.list(std::nullopt));
    EXPECT_TRUE(store.list(std::nullopt)->empty());

    EXPECT_EQ(store.issue(ValueDocumentType::Credit, 100, "t", std::nullopt, std::nullopt).error().message,
              no_register);
    EXPECT_EQ(store.redeem(ValueDocumentType::Credit, 1, "t", std::nullopt).error().message, no_register);
    EXPECT_EQ(store.void_(ValueDocumentType::Credit, 1).error().message, no_register);
    EXPECT_EQ(store.signing_key().error().message, no_register);
    EXPECT_EQ(store.print_codes(ValueDocument{}).error().message, no_register);
    EXPECT_EQ(store.verify_qr("{}").error().message, no_register);
    EXPECT_EQ(store.verify_manual(ValueDocumentType::Credit, 100, "ABC").error().message, no_register);
}

TEST(value_document, qr_texts_are_recognised_by_their_kind_alone) {
    using tovarn::value_document_qr::looks_like_value_document;
    const std::pair<const char*, bool> cases[] = {
        {R"({"t":"credit"})", true},
        {"  \t{\"t\":\"gift_card\",\"n\":1}\n", true},
        {R"({"t":"bonus","m":"x"})", true},
        {R"({"t":"Credit"})", false},
        {R"({"t":1})", false},
        {R"({"x":"credit"})", false},
        {R"({"t":"credit")", false},
        {R"([{"t":"credit"}])", false},
        {"12345", false},
        {"", false},
        {"{\"t\":\"credit\"} x", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(looks_like_value_document(text), expected) << text;
}

}  // namespace
