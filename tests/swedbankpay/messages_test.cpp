#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "base/src/base64.hpp"
#include "src/swedbankpay_messages.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/time_zone.hpp"

namespace {

using namespace std::chrono;
using namespace tovarn::swedbankpay;

// Every test of this program reads local times as a till in Sweden does.
const auto* const kStockholm =
    ::testing::AddGlobalTestEnvironment(new testing_support::PinnedTimeZone("Europe/Stockholm"));

const std::filesystem::path kGolden = std::filesystem::path(VEXO_SOURCE_DIR) / "tests/swedbankpay/golden";

SwedbankPayConfig config(bool listen = false) {
    return SwedbankPayConfig{"http://127.0.0.1:1", "A&B's", "VEXO1",
                             listen ? std::optional<std::string>("127.0.0.1:20002") : std::nullopt};
}

constexpr std::string_view kStamp = "2026-03-01T09:05:00+01:00";

TEST(swedbankpay_messages, every_document_matches_its_golden_byte_for_byte_and_is_well_formed) {
    pugi::xml_document request;
    ASSERT_TRUE(parse_xml(request, R"(<SaleToPOIRequest><MessageHeader MessageClass="Device" MessageCategory="Display"
        ServiceID="77" DeviceID="dev&amp;1" SaleID="VEXO1"/></SaleToPOIRequest>)"));
    const struct {
        const char* golden;
        std::string written;
    } cases[] = {
        {"login.xml", login_xml(config(), "842130007", kStamp)},
        {"login_listen.xml", login_xml(config(true), "842130007", kStamp)},
        {"logout.xml", logout_xml(config(), "842130007")},
        {"payment.xml", payment_xml(config(), "842130007", "1772352300000", kStamp, 12345)},
        {"reversal.xml", reversal_xml(config(), "842130007", {"T<1>", "2026-03-01T09:06:00+01:00"})},
        {"abort.xml", abort_xml(config(), "842130007", "842130006")},
        {"status.xml", transaction_status_xml(config(), "842130007")},
        {"display_response.xml", display_response_xml(first_named(request, "MessageHeader"))},
    };
    for (const auto& c : cases) {
        const auto golden = kGolden / c.golden;
        EXPECT_EQ(c.written, testing_support::TempDir::read(golden)) << c.golden;
        const std::string lint = "xmllint --noout '" + golden.string() + "'";
        EXPECT_EQ(std::system(lint.c_str()), 0) << c.golden;
    }
}

TEST(swedbankpay_messages, settings_are_escaped_in_every_header_and_the_apostrophe_is_kept) {
    const std::string documents[] = {
        login_xml(config(), "1", kStamp), logout_xml(config(), "1"),
        payment_xml(config(), "1", "t", kStamp, 1), reversal_xml(config(), "1", {"t", "s"}),
        abort_xml(config(), "1", "2"), transaction_status_xml(config(), "1"),
    };
    for (const auto& document : documents) {
        EXPECT_NE(document.find(R"(POIID="A&amp;B's"/>)"), std::string::npos) << document;
        EXPECT_EQ(document.find("A&B"), std::string::npos) << document;
    }
    EXPECT_EQ(escape(R"(a&b<c>"d"'e')"), "a&amp;b&lt;c&gt;&quot;d&quot;'e'");
    EXPECT_EQ(escape("&amp;"), "&amp;amp;");
}

TEST(swedbankpay_messages, amounts_are_kronor_with_two_decimals) {
    const struct {
        std::int64_t minor;
        const char* text;
    } cases[] = {
        {1, "0.01"},
        {-5, "-0.05"},
        {0, "0.00"},
        {12345, "123.45"},
        {100000, "1000.00"},
        {250000, "2500.00"},
        {std::numeric_limits<std::int64_t>::max(), "92233720368547758.07"},
        {std::numeric_limits<std::int64_t>::min(), "-92233720368547758.08"},
    };
    for (const auto& c : cases) EXPECT_EQ(amount_text(c.minor), c.text) << c.minor;
    EXPECT_NE(payment_xml(config(), "1", "t", kStamp, 1).find(R"(RequestedAmount="0.01")"), std::string::npos);
}

TEST(swedbankpay_messages, local_time_carries_the_swedish_offset_of_the_season) {
    EXPECT_EQ(now_local(sys_days{2026y / January / 15} + 12h + 30min + 5s), "2026-01-15T13:30:05+01:00");
    EXPECT_EQ(now_local(sys_days{2026y / July / 1} + 12h), "2026-07-01T14:00:00+02:00");
    // The last second of winter time and the first of summer time.
    EXPECT_EQ(now_local(sys_days{2026y / March / 29} + 1h - 1s), "2026-03-29T01:59:59+01:00");
    EXPECT_EQ(now_local(sys_days{2026y / March / 29} + 1h), "2026-03-29T03:00:00+02:00");
}

// A receipt OutputText as a terminal sends it.
std::string receipt_text(const std::string& json, bool padded = true) {
    std::string text = base::base64::encode(json);
    if (!padded) text.erase(text.find_last_not_of('=') + 1);
    return text;
}

TEST(swedbankpay_messages, receipts_are_read_through_their_encodings_and_wrappers) {
    const std::string plain = R"({"Optional":{"ReceiptString":["VISA","GODKÄNT"]},)"
                              R"("Mandatory":{"Outcome":{"AuthorisationResponseCode":"00"}}})";
    const std::string with_line_breaks = [&] {
        std::string text = receipt_text(plain);
        text.insert(8, "\n  ");
        text.insert(20, "\r\n\t");
        return text;
    }();
    const struct {
        const char* name;
        std::string text;
        DecodedReceipt expected;
    } cases[] = {
        {"padded", receipt_text(plain), {{"VISA", "GODKÄNT"}, "00"}},
        {"unpadded", receipt_text(R"({"Optional":{"ReceiptString":["A"]}})", false), {{"A"}, std::nullopt}},
        {"white space inside", with_line_breaks, {{"VISA", "GODKÄNT"}, "00"}},
        {"wrapped in one member", receipt_text(R"({"CustomerReceipt":)" + plain + "}"), {{"VISA", "GODKÄNT"}, "00"}},
        {"numbers skipped", receipt_text(R"({"Optional":{"ReceiptString":["A",5,"B",null]}})"), {{"A", "B"}, {}}},
        {"code not a string", receipt_text(R"({"Mandatory":{"Outcome":{"AuthorisationResponseCode":5}}})"), {}},
        {"not Base64", "!!!!", {}},
        {"not JSON", receipt_text("VISA GODKÄNT"), {}},
        {"lines not an array", receipt_text(R"({"Optional":{"ReceiptString":"A"}})"), {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_receipt(c.text), c.expected) << c.name;
}

// A PaymentResponse document around `inside`.
std::string payment_response(const std::string& inside) {
    return R"(<?xml version="1.0"?><SaleToPOIResponse><MessageHeader MessageCategory="Payment"/>)"
           "<PaymentResponse>" +
           inside + "</PaymentResponse></SaleToPOIResponse>";
}

TEST(swedbankpay_messages, responses_are_read_by_local_name_from_the_expected_element) {
    const std::string customer = receipt_text(R"({"Optional":{"ReceiptString":["KUND"]}})");
    const std::string merchant = receipt_text(R"({"Optional":{"ReceiptString":["BUTIK"]}})");
    const struct {
        const char* name;
        std::string document;
        Outcome expected;
    } cases[] = {
        {"approved with its transaction",
         payment_response(R"(<Response Result="Success"/><SaleData><SaleTransactionID TransactionID="177"/>)"
                          R"(</SaleData><POIData><POITransactionID TransactionID="T1" TimeStamp="S1"/></POIData>)"),
         {.success = true, .transaction = PoiTransaction{"T1", "S1"}, .sale_transaction_id = "177"}},
        {"lower-case success is no success", payment_response(R"(<Response Result="success"/>)"), {}},
        {"transaction without time stamp",
         payment_response(R"(<Response Result="Success"/><POITransactionID TransactionID="T1"/>)"),
         {.success = true}},
        {"namespace prefixes",
         R"(<n:SaleToPOIResponse xmlns:n="urn:x"><n:PaymentResponse><n:Response Result="Failure" )"
         R"(ErrorCondition="Busy"/></n:PaymentResponse></n:SaleToPOIResponse>)",
         {.error_condition = "Busy"}},
        {"additional response trimmed, only inside Response",
         payment_response(R"(<AdditionalResponse>utanför</AdditionalResponse><Response Result="Failure">)"
                          R"(<AdditionalResponse>  Kortet saknas )"
                          "\n</AdditionalResponse></Response>"),
         {.additional_response = "Kortet saknas"}},
        {"an entity of a document type is never fetched",
         R"(<!DOCTYPE x [<!ENTITY e SYSTEM "file:///etc/hostname">]><PaymentResponse><Response>)"
         R"(<AdditionalResponse>&e;</AdditionalResponse></Response></PaymentResponse>)",
         {.additional_response = "&e;"}},
        {"empty additional response", payment_response(R"(<Response><AdditionalResponse/></Response>)"), {}},
        {"the customer's receipt before the first",
         payment_response(R"(<Response Result="Success"/><PaymentReceipt DocumentQualifier="CashierReceipt">)"
                          "<OutputContent><OutputText>" +
                          merchant +
                          R"(</OutputText></OutputContent></PaymentReceipt><PaymentReceipt )"
                          R"(DocumentQualifier="CustomerReceipt"><OutputContent><OutputText>)" +
                          customer + "</OutputText></OutputContent></PaymentReceipt>"),
         {.success = true, .receipt_lines = {"KUND"}}},
        {"else the first receipt",
         payment_response(R"(<Response Result="Success"/><PaymentReceipt DocumentQualifier="CashierReceipt">)"
                          "<OutputText>" +
                          merchant + "</OutputText></PaymentReceipt><PaymentReceipt><OutputText>" + customer +
                          "</OutputText></PaymentReceipt>"),
         {.success = true, .receipt_lines = {"BUTIK"}}},
        {"inside a status response",
         R"(<SaleToPOIResponse><TransactionStatusResponse><Response Result="Success"/><RepeatedMessageResponse>)"
         R"(<RepeatedResponseMessageBody><PaymentResponse><Response Result="Failure" ErrorCondition="Refusal"/>)"
         R"(</PaymentResponse></RepeatedResponseMessageBody></RepeatedMessageResponse></TransactionStatusResponse>)"
         R"(</SaleToPOIResponse>)",
         {.error_condition = "Refusal"}},
    };
    for (const auto& c : cases) {
        const auto outcome = parse_response(c.document, "PaymentResponse");
        ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
        EXPECT_EQ(*outcome, c.expected) << c.name;
    }
}

TEST(swedbankpay_messages, unreadable_responses_are_refused_with_their_reason) {
    const struct {
        std::string document;
        const char* expected;
        const char* error;
    } cases[] = {
        {"<a><b></a>", "PaymentResponse", "ogiltigt svar från terminalen: Start-end tags mismatch"},
        {"", "LoginResponse", "ogiltigt svar från terminalen: No document element found"},
        {"<SaleToPOIResponse><LoginResponse/></SaleToPOIResponse>", "PaymentResponse",
         "terminalen svarade utan PaymentResponse"},
        {payment_response(R"(<Result Response="Success"/>)"), "PaymentResponse", "PaymentResponse saknar Response"},
    };
    for (const auto& c : cases) {
        const auto outcome = parse_response(c.document, c.expected);
        ASSERT_FALSE(outcome) << c.document;
        EXPECT_EQ(outcome.error(), c.error) << c.document;
    }
}

TEST(swedbankpay_messages, payment_results_and_descriptions_for_the_operator) {
    const struct {
        const char* name;
        Outcome outcome;
        const char* result;  // the reference of an approval, or the error
    } cases[] = {
        {"approved", {.success = true, .transaction = PoiTransaction{"T1", "S1"}}, "ok:T1"},
        {"approved without transaction", {.success = true}, "ok:"},
        {"declined with a code", {.error_condition = "Refusal", .response_code = "05"}, "kortköpet nekades (svarskod 05)"},
        {"busy with code 00", {.error_condition = "Busy", .response_code = "00"},
         "kortköpet gick inte igenom: terminalen är upptagen"},
        {"aborted", {.error_condition = "Aborted"}, "kortköpet gick inte igenom: köpet avbröts"},
        {"refused", {.error_condition = "Refusal"}, "kortköpet gick inte igenom: köpet nekades"},
        {"another condition", {.error_condition = "UnreachableHost"}, "kortköpet gick inte igenom: UnreachableHost"},
        {"nothing said", {.additional_response = ""}, "kortköpet gick inte igenom: okänt fel"},
        {"the terminal's own words first", {.error_condition = "Busy", .additional_response = "Vänta"},
         "kortköpet gick inte igenom: Vänta"},
    };
    for (const auto& c : cases) {
        const auto result = payment_result(c.outcome);
        EXPECT_EQ(result ? "ok:" + result->authorization.reference : result.error(), c.result) << c.name;
    }
}

TEST(swedbankpay_messages, an_approval_carries_the_receipt_and_its_transaction) {
    const Outcome outcome{.success = true, .transaction = PoiTransaction{"T1", "S1"}, .receipt_lines = {"VISA"}};
    const auto approval = payment_result(outcome);
    ASSERT_TRUE(approval);
    EXPECT_EQ(approval->authorization, (tovarn::card_payment::CardAuthorization{"T1", {"VISA"}}));
    EXPECT_EQ(approval->transaction, (PoiTransaction{"T1", "S1"}));
}

}  // namespace
