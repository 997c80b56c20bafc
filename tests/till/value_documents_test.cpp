#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/bin/morvane/tangent.hpp"
#include "src/receipt_layout_json.hpp"
#include "src/till.hpp"
#include "src/value_document_catch_up.hpp"
#include "src/value_document_sqlite.hpp"
#include "tests/support/command.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/till/control_unit_fakes.hpp"
#include "tests/till/make_till.hpp"
#include "tests/till/payment_flow.hpp"
#include "tests/till/sale_support.hpp"

namespace {

using namespace tovarn;
using namespace testing_support::sale_keys;
using testing_support::error_of;
using testing_support::message_of;
using testing_support::period_file;
using testing_support::press;
using testing_support::run_command;
using testing_support::shell_quoted;
using testing_support::Shop;
using testing_support::type;
using till::Till;
using value_document::ValueDocument;
using value_document::ValueDocumentType;
using value_document_sqlite::SqliteValueDocumentStore;
namespace vd = value_document;

// The SQLite store on the shop's values.db, with failures a test may switch on.
class ShopStore final : public vd::ValueDocumentStore {
  public:
    explicit ShopStore(const std::filesystem::path& file) : real(SqliteValueDocumentStore::open(file).value()) {}

    bool fail_find = false;
    bool fail_redeem = false;
    bool fail_issue = false;
    bool fail_release = false;
    // The failures above come as no answer (a register out of reach), not as a refusal.
    bool unanswered = false;
    std::optional<std::int64_t> unprintable_number;
    int redemptions = 0;

    vd::ValueDocumentError failure() const { return vd::ValueDocumentError{"database is locked", unanswered}; }

    vd::Result<ValueDocument> issue(ValueDocumentType type, std::int64_t amount, const std::string& at,
                                    std::optional<std::int64_t> on_receipt,
                                    std::optional<std::int64_t> replaces) override {
        if (fail_issue) return base::fail(failure());
        return real.issue(type, amount, at, on_receipt, replaces);
    }
    vd::Result<std::optional<ValueDocument>> find(ValueDocumentType type, std::int64_t number) override {
        if (fail_find) return base::fail(vd::ValueDocumentError{"database is locked"});
        return real.find(type, number);
    }
    vd::Result<ValueDocument> redeem(ValueDocumentType type, std::int64_t number, const std::string& at,
                                     std::optional<std::int64_t> on_receipt) override {
        if (fail_redeem) return base::fail(failure());
        return real.redeem(type, number, at, on_receipt);
    }
    vd::Result<ValueDocument> reserve(ValueDocumentType type, std::int64_t number, const vd::Claim& claim) override {
        return real.reserve(type, number, claim);
    }
    vd::Result<void> enrol_till(const vd::TillName& till) override { return real.enrol_till(till); }
    vd::Result<ValueDocument> redeem_reserved(ValueDocumentType type, std::int64_t number, const vd::Claim& claim,
                                              const std::string& at) override {
        ++redemptions;
        if (fail_redeem) return base::fail(failure());
        return real.redeem_reserved(type, number, claim, at);
    }
    vd::Result<void> release(ValueDocumentType type, std::int64_t number, const vd::Claim& claim) override {
        if (fail_release) return base::fail(failure());
        return real.release(type, number, claim);
    }
    vd::Result<void> void_(ValueDocumentType type, std::int64_t number) override { return real.void_(type, number); }
    vd::Result<std::vector<ValueDocument>> list(std::optional<ValueDocumentType> type) override {
        return real.list(type);
    }
    vd::Result<std::int64_t> outstanding_total_minor(ValueDocumentType type) override {
        return real.outstanding_total_minor(type);
    }
    vd::Result<std::string> signing_key() override { return real.signing_key(); }
    vd::Result<vd::DocumentCodes> print_codes(const ValueDocument& document) override {
        if (unprintable_number == document.number) return base::fail(vd::ValueDocumentError{"no signing key"});
        return real.print_codes(document);
    }

    SqliteValueDocumentStore real;
};

// A shop whose till keeps its value documents in values.db and registers
// every receipt; `store` stays usable beside the till.
struct CreditShop {
    // `values_db`: another till's file, shared as the main till's is.
    explicit CreditShop(std::optional<std::filesystem::path> values_db = std::nullopt) {
        values_db_path = values_db.value_or(shop.data.paths().values_db_path);
        attach_store();
        unit = testing_support::install_verifier(shop.till);
    }

    void attach_store() {
        auto owned = std::make_unique<ShopStore>(values_db_path);
        store = owned.get();
        shop.till.value_documents = std::move(owned);
    }

    // The till program stopped and started again on the same data: the
    // journal is read back, the store opened anew and asked what is owed.
    void restart() {
        shop.till = testing_support::make_till(shop.data);
        attach_store();
        unit = testing_support::install_verifier(shop.till);
        shop.till.settle_value_documents();
    }

    // Ring up `coffees` × 25:00.
    void ring_up(int coffees) {
        ASSERT_EQ(error_of(type(shop.till, std::to_string(coffees))), "");
        ASSERT_EQ(error_of(press(shop.till, kMultiply)), "");
        ASSERT_EQ(error_of(press(shop.till, kCoffee)), "");
    }

    ValueDocument issue(ValueDocumentType type, std::int64_t amount) {
        return store->real.issue(type, amount, "2026-03-01T10:00:00", std::nullopt, std::nullopt).value();
    }
    ValueDocument stored(ValueDocumentType type, std::int64_t number) {
        return store->real.find(type, number).value().value();
    }
    std::string qr_of(const ValueDocument& document) { return store->real.print_codes(document).value().first; }
    // The note scanned for the receipt rung up while the register does not
    // answer the redemption: the receipt is paid, the redemption owed.
    void pay_while_the_register_is_silent(const ValueDocument& note) {
        store->fail_redeem = true;
        store->unanswered = true;
        const auto paid = shop.till.device_event("scanner", qr_of(note));
        ASSERT_TRUE(paid && *paid && (*paid)->cash_payment) << message_of(paid);
    }

    Shop shop;
    std::filesystem::path values_db_path;
    ShopStore* store = nullptr;
    std::shared_ptr<testing_support::ScriptedVerifier> unit;
};

std::string designation_taken(const std::string& designation) {
    return fmt::format(
        "Kassabeteckningen \"{}\" används redan av en annan kassa i tillgodoregistret - ge varje kassa en egen "
        "beteckning (\"posId\" i config/company_info.json)",
        designation);
}

std::string held_elsewhere(const std::string& till, std::uint64_t receipt) {
    return fmt::format("Tillgodokvittot används just nu i kassa {} (kvitto {}) - vänta tills det köpet är klart", till,
                       receipt);
}

std::vector<std::string> texts_of(const receipt_layout::ReceiptLayout& layout) {
    std::vector<std::string> texts;
    for (const auto& row : layout.rows) {
        if (const auto* t = std::get_if<receipt_layout::TextRow>(&row)) {
            for (const auto& column : t->columns) texts.push_back(column);
        }
    }
    return texts;
}

std::string qr_data(const receipt_layout::ReceiptLayout& layout) {
    for (const auto& row : layout.rows) {
        if (const auto* qr = std::get_if<receipt_layout::QrRow>(&row)) return qr->data;
    }
    return "";
}

// The printout as the printer service renders it, read back by a scanner.
std::string scanned_qr(const receipt_layout::ReceiptLayout& layout) {
    testing_support::TempDir dir;
    const auto json = dir.write("document.json", receipt_layout::to_json_text(layout));
    const auto pbm = dir.path() / "document.pbm";
    const std::string tools = PELLICO_TOOLS_DIR;
    const auto rendered = run_command(shell_quoted(tools + "/layout_to_pbm") + " " + shell_quoted(json.string()) +
                                      " --width 576 " + shell_quoted(pbm.string()));
    EXPECT_EQ(rendered.status, 0);
    const auto scanned = run_command("zbarimg --raw -q --nodbus -Sbinary " + shell_quoted(pbm.string()));
    EXPECT_EQ(scanned.status, 0);
    std::string text = scanned.output;
    if (!text.empty() && text.back() == '\n') text.pop_back();  // zbarimg ends each symbol with a line feed
    return text;
}

TEST(till_value_documents, a_note_of_the_whole_amount_is_redeemed_and_nothing_is_issued) {
    CreditShop s;
    s.ring_up(4);  // 100:00
    const ValueDocument note = s.issue(ValueDocumentType::Credit, 10000);

    const auto paid = s.shop.till.device_event("scanner", s.qr_of(note));
    ASSERT_TRUE(paid) << paid.error().message;
    ASSERT_TRUE(*paid && (*paid)->cash_payment);
    EXPECT_EQ((*paid)->cash_payment->method, receipt::PaymentMethod::Credit);
    const auto receipt_number = static_cast<std::int64_t>((*paid)->cash_payment->receipt_number);

    const ValueDocument after = s.stored(ValueDocumentType::Credit, note.number);
    EXPECT_EQ(after.redeemed_on_receipt, receipt_number);
    EXPECT_EQ(after.redeemed_at, "2026-03-05T14:07:09");
    EXPECT_TRUE(s.shop.till.take_value_document_layouts().empty());
    EXPECT_EQ(s.store->real.list(ValueDocumentType::Credit).value().size(), 1u);
    EXPECT_FALSE(s.shop.till.pending_redemption);
    EXPECT_NE(period_file(s.shop.data).find(R"("method":"CREDIT")"), std::string::npos);
}

TEST(till_value_documents, a_larger_note_leaves_a_remainder_printed_after_the_command_and_scanned_again) {
    CreditShop s;
    s.ring_up(4);
    const ValueDocument note = s.issue(ValueDocumentType::Credit, 15000);

    const auto paid = s.shop.till.device_event("scanner", s.qr_of(note));
    ASSERT_TRUE(paid && *paid && (*paid)->cash_payment) << message_of(paid);
    const auto receipt_number = static_cast<std::int64_t>((*paid)->cash_payment->receipt_number);
    EXPECT_EQ(s.stored(ValueDocumentType::Credit, note.number).redeemed_on_receipt, receipt_number);

    const auto layouts = s.shop.till.take_value_document_layouts();
    ASSERT_EQ(layouts.size(), 1u);
    EXPECT_TRUE(s.shop.till.issued_value_documents.empty());
    EXPECT_TRUE(s.shop.till.take_value_document_layouts().empty());  // printed once
    const auto all = s.store->real.list(ValueDocumentType::Credit).value();
    ASSERT_EQ(all.size(), 2u);
    const ValueDocument remainder = all.back();
    EXPECT_EQ(remainder.amount_minor, 5000);
    EXPECT_EQ(remainder.replaces_number, note.number);
    EXPECT_EQ(remainder.issued_on_receipt, receipt_number);
    EXPECT_TRUE(remainder.outstanding());
    const auto texts = texts_of(layouts[0]);
    EXPECT_EQ(texts.front(), "TILLGODOKVITTO");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "50:00"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), std::to_string(note.number)), texts.end());

    // The printed code, read back from the paper, pays the next receipt.
    const std::string scanned = scanned_qr(layouts[0]);
    EXPECT_EQ(scanned, qr_data(layouts[0]));
    EXPECT_EQ(scanned, s.qr_of(remainder));
    s.ring_up(2);
    const auto again = s.shop.till.device_event("scanner", scanned);
    ASSERT_TRUE(again && *again && (*again)->cash_payment) << message_of(again);
    EXPECT_EQ((*again)->cash_payment->method, receipt::PaymentMethod::Credit);
    EXPECT_FALSE(s.stored(ValueDocumentType::Credit, remainder.number).outstanding());
    EXPECT_TRUE(s.shop.till.take_value_document_layouts().empty());
}

TEST(till_value_documents, a_gift_card_prints_a_code_that_scans_back_and_is_not_taken_yet) {
    CreditShop s;
    ValueDocument card = s.store->real.issue(ValueDocumentType::GiftCard, 50000, "2026-03-01T10:00:00", 57,
                                             std::nullopt).value();
    s.shop.till.issued_value_documents.push_back(card);
    const auto layouts = s.shop.till.take_value_document_layouts();
    ASSERT_EQ(layouts.size(), 1u);
    EXPECT_EQ(texts_of(layouts[0]).front(), "PRESENTKORT");
    const std::string scanned = scanned_qr(layouts[0]);
    EXPECT_EQ(scanned, s.qr_of(card));
    const auto verified = s.store->verify_qr(scanned);
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->value, (vd::ValueDocumentVerification{vd::ValueDocumentVerification::Valid{
                                   ValueDocumentType::GiftCard, card.number, 50000}})
                                   .value);

    s.ring_up(4);
    EXPECT_EQ(error_of(s.shop.till.device_event("scanner", scanned)), "PRESENTKORT kan inte lösas in än");
}

// Every refusal leaves the entry, the journal and the register as they were.
TEST(till_value_documents, refusals_change_nothing) {
    struct Case {
        const char* name;
        std::function<void(CreditShop&)> prepare;  // leaves the document in `number`
        ValueDocumentType type;
        std::int64_t scanned_amount;
        std::string expected;  // {} is the document's number
    };
    const auto with_note = [](std::int64_t amount, int coffees, std::function<void(CreditShop&, std::int64_t)> then) {
        return [=](CreditShop& s) {
            if (coffees > 0) s.ring_up(coffees);
            const auto note = s.issue(ValueDocumentType::Credit, amount);
            if (then) then(s, note.number);
        };
    };
    const std::vector<Case> cases = {
        {"gift card", with_note(10000, 4, nullptr), ValueDocumentType::GiftCard, 10000,
         "PRESENTKORT kan inte lösas in än"},
        {"bonus check", with_note(10000, 4, nullptr), ValueDocumentType::Bonus, 10000,
         "BONUSCHECK kan inte lösas in än"},
        {"no lines", with_note(10000, 0, nullptr), ValueDocumentType::Credit, 10000,
         "Inget att betala - registrera minst en rad först"},
        {"already paid",
         with_note(10000, 4, [](CreditShop& s, std::int64_t) { ASSERT_TRUE(s.shop.till.receipt.pay(receipt::PaymentMethod::Cash, 10000)); }),
         ValueDocumentType::Credit, 10000, "Kvittot är redan betalt"},
        {"not in the register", with_note(10000, 4, [](CreditShop& s, std::int64_t) {
             s.issue(ValueDocumentType::Credit, 100);  // the register holds numbers, but not the one scanned
         }),
         ValueDocumentType::Credit, 10000, "TILLGODOKVITTO 99 finns inte i registret"},
        {"the register cannot be read", with_note(10000, 4, [](CreditShop& s, std::int64_t) { s.store->fail_find = true; }),
         ValueDocumentType::Credit, 10000, "database is locked"},
        {"redeemed",
         with_note(10000, 4,
                   [](CreditShop& s, std::int64_t n) {
                       ASSERT_TRUE(s.store->real.redeem(ValueDocumentType::Credit, n, "2026-03-02T09:30:00", 3));
                   }),
         ValueDocumentType::Credit, 10000, "TILLGODOKVITTO {} är redan inlöst (2026-03-02T09:30:00)"},
        {"voided",
         with_note(10000, 4,
                   [](CreditShop& s, std::int64_t n) { ASSERT_TRUE(s.store->real.void_(ValueDocumentType::Credit, n)); }),
         ValueDocumentType::Credit, 10000, "TILLGODOKVITTO {} är makulerad"},
        {"wrong amount, though the register's covers the receipt", with_note(15000, 4, nullptr),
         ValueDocumentType::Credit, 10000, "TILLGODOKVITTO {}: beloppet på handlingen stämmer inte med registret"},
        {"too small", with_note(5000, 4, nullptr), ValueDocumentType::Credit, 5000,
         "TILLGODOKVITTO {} (50:00) räcker inte till hela kvittot (100:00) - delbetalning med tillgodo stöds inte "
         "än"},
        {"the journal's question is open",
         with_note(10000, 4,
                   [](CreditShop& s, std::int64_t) {
                       testing_support::open_journal_question(s.shop.data, s.shop.till);
                   }),
         ValueDocumentType::Credit, 10000, "Svara Ja eller Nej på frågan först - streckkoden togs inte emot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CreditShop s;
        c.prepare(s);
        const auto notes = s.store->real.list(std::nullopt).value();
        std::int64_t number = notes.empty() ? 0 : notes.front().number;
        if (std::string(c.name) == "not in the register") number = 99;
        s.shop.till.buffer = "77";
        const std::string journal_before = period_file(s.shop.data);
        const auto lines_before = s.shop.till.receipt.lines;

        const auto outcome = s.shop.till.redeem_value_document(c.type, number, c.scanned_amount);
        std::string expected = c.expected;
        if (const auto at = expected.find("{}"); at != std::string::npos)
            expected.replace(at, 2, std::to_string(number));
        EXPECT_EQ(error_of(outcome), expected);
        EXPECT_EQ(s.shop.till.buffer, "77");
        EXPECT_EQ(s.shop.till.receipt.lines, lines_before);
        EXPECT_FALSE(s.shop.till.pending_redemption);
        EXPECT_EQ(period_file(s.shop.data), journal_before);
        EXPECT_EQ(s.store->real.list(std::nullopt).value(), notes);
        EXPECT_TRUE(s.unit->requests.empty());
    }
}

TEST(till_value_documents, a_payment_answered_no_at_the_control_unit_then_paid_cash_leaves_the_note) {
    CreditShop s;
    s.unit->answers = {std::string("timeout")};
    s.ring_up(4);
    const ValueDocument note = s.issue(ValueDocumentType::Credit, 15000);

    EXPECT_EQ(message_of(s.shop.till.device_event("scanner", s.qr_of(note))), "timeout");
    ASSERT_TRUE(s.shop.till.pending_control_unit_decision);
    // While the question is open the note is this receipt's alone.
    const vd::Claim other{"9", 1, "other"};
    EXPECT_EQ(s.store->real.reserve(ValueDocumentType::Credit, note.number, other)
                  .error()
                  .message,
              fmt::format("Tillgodokvittot används just nu i kassa {} (kvitto 1) - vänta tills det köpet är klart",
                          s.shop.till.till_config.register_designation));
    ASSERT_TRUE(press(s.shop.till, till::code::kNo));
    // No lets the note go at once, for any till.
    EXPECT_FALSE(s.shop.till.pending_redemption);
    ASSERT_TRUE(s.store->real.reserve(ValueDocumentType::Credit, note.number, other));
    ASSERT_TRUE(s.store->real.release(ValueDocumentType::Credit, note.number, other));
    EXPECT_NE(period_file(s.shop.data).find(R"("step":"RELEASED")"), std::string::npos);

    const auto cash = press(s.shop.till, till::code::kCash);
    ASSERT_TRUE(cash && *cash && (*cash)->cash_payment) << message_of(cash);
    EXPECT_EQ((*cash)->cash_payment->method, receipt::PaymentMethod::Cash);
    EXPECT_FALSE(s.shop.till.pending_redemption);
    EXPECT_TRUE(s.stored(ValueDocumentType::Credit, note.number).outstanding());
    EXPECT_EQ(s.store->real.list(std::nullopt).value().size(), 1u);
    EXPECT_TRUE(s.shop.till.take_value_document_layouts().empty());
}

// After the customer has paid, what the register refuses is the operator's
// to hear: the warnings come with the command's message.
TEST(till_value_documents, what_goes_wrong_after_payment_reaches_the_operator) {
    struct Case {
        const char* name;
        std::function<void(ShopStore&)> break_store;
        std::size_t notes_after;      // in the register
        bool old_note_outstanding;
        std::string warning;          // {} is the receipt number, [] the old note's number
    };
    const std::vector<Case> cases = {
        {"redeem refused: no new note beside the valid old one, and the shop is told of the conflict",
         [](ShopStore& st) { st.fail_redeem = true; }, 1, true,
         "VARNING: kvitto {} betalt med TILLGODOKVITTO [] men inlösen misslyckades: database is locked - tillgodo i "
         "konflikt, se värdehandlingarna i inställningarna"},
        {"issue fails", [](ShopStore& st) { st.fail_issue = true; }, 1, false,
         "VARNING: kvitto {}: nytt TILLGODOKVITTO på 5000 kunde inte utfärdas: database is locked"},
        {"the new note cannot be printed", [](ShopStore& st) { st.unprintable_number = 2; }, 2, false,
         "VARNING: TILLGODOKVITTO 2 utfärdad men kan inte skrivas ut: no signing key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CreditShop s;
        s.ring_up(4);
        const ValueDocument note = s.issue(ValueDocumentType::Credit, 15000);
        c.break_store(*s.store);
        const auto paid = s.shop.till.device_event("scanner", s.qr_of(note));
        ASSERT_TRUE(paid && *paid && (*paid)->cash_payment) << message_of(paid);
        std::string warning = c.warning;
        if (const auto at = warning.find("{}"); at != std::string::npos)
            warning.replace(at, 2, std::to_string((*paid)->cash_payment->receipt_number));
        if (const auto at = warning.find("[]"); at != std::string::npos)
            warning.replace(at, 2, std::to_string(note.number));

        EXPECT_EQ(morvane::tangent::print_issued_value_documents(s.shop.till, std::nullopt), warning);
        EXPECT_TRUE(s.shop.till.value_document_warnings.empty());
        EXPECT_EQ(morvane::tangent::print_issued_value_documents(s.shop.till, std::nullopt), std::nullopt);
        EXPECT_EQ(s.store->real.list(std::nullopt).value().size(), c.notes_after);
        EXPECT_EQ(s.stored(ValueDocumentType::Credit, note.number).outstanding(), c.old_note_outstanding);
    }
}

TEST(till_value_documents, two_issued_notes_print_in_order_and_a_refused_one_is_left_out) {
    CreditShop s;
    const ValueDocument first = s.issue(ValueDocumentType::Credit, 1000);
    const ValueDocument second = s.issue(ValueDocumentType::Credit, 2000);
    s.shop.till.issued_value_documents = {first, second};
    auto layouts = s.shop.till.take_value_document_layouts();
    ASSERT_EQ(layouts.size(), 2u);
    EXPECT_EQ(qr_data(layouts[0]), s.qr_of(first));
    EXPECT_EQ(qr_data(layouts[1]), s.qr_of(second));

    s.store->unprintable_number = first.number;
    s.shop.till.issued_value_documents = {first, second};
    layouts = s.shop.till.take_value_document_layouts();
    ASSERT_EQ(layouts.size(), 1u);
    EXPECT_EQ(qr_data(layouts[0]), s.qr_of(second));
    EXPECT_EQ(s.shop.till.value_document_warnings,
              std::vector<std::string>{"VARNING: TILLGODOKVITTO 1 utfärdad men kan inte skrivas ut: no signing key"});
}

// After the command the till program posts the remainder to the printer
// service, and the operator's message joins what went wrong before it.
TEST(till_value_documents, the_remainder_reaches_the_printer_service_after_the_command) {
    CreditShop s;
    s.ring_up(4);
    const ValueDocument note = s.issue(ValueDocumentType::Credit, 15000);
    ASSERT_TRUE(s.shop.till.device_event("scanner", s.qr_of(note)));

    testing_support::HttpTestServer printer;
    printer.answer(testing_support::ScriptedAnswer{200});
    testing::internal::CaptureStderr();
    EXPECT_EQ(morvane::tangent::print_issued_value_documents(s.shop.till, printer.base_url()), std::nullopt);
    (void)testing::internal::GetCapturedStderr();
    const auto requests = printer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/print_layout");
    EXPECT_EQ(requests[1].target, "/feed_cut");
    const auto posted = receipt_layout::from_json_text(requests[0].body);
    ASSERT_TRUE(posted) << posted.error().message;
    const ValueDocument remainder = s.store->real.list(ValueDocumentType::Credit).value().back();
    EXPECT_EQ(qr_data(*posted), s.qr_of(remainder));

    // One note the register cannot sign and one the printer refuses: both are told.
    const ValueDocument first = s.issue(ValueDocumentType::Credit, 1000);
    const ValueDocument second = s.issue(ValueDocumentType::Credit, 2000);
    s.store->unprintable_number = first.number;
    s.shop.till.issued_value_documents = {first, second};
    testing_support::HttpTestServer down;
    down.answer(testing_support::ScriptedAnswer{503});
    testing::internal::CaptureStderr();
    const auto notes = morvane::tangent::print_issued_value_documents(s.shop.till, down.base_url());
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(notes, fmt::format("VARNING: TILLGODOKVITTO {} utfärdad men kan inte skrivas ut: no signing key; "
                                 "VÄRDEHANDLING KUNDE INTE SKRIVAS UT ({}): RetryNeeded - finns kvar i registret",
                                 first.number, down.base_url()));
}

// Two tills on one values.db: while one till's receipt holds the note at the
// control unit's question, the other is refused with who holds it; once the
// first is accepted the note is spent.
TEST(till_value_documents, a_note_held_at_one_till_is_refused_at_another_until_spent) {
    CreditShop first;
    CreditShop second(first.values_db_path);
    second.shop.till.till_config.register_designation = "2";
    first.unit->answers = {std::string("timeout")};
    first.ring_up(1);
    second.ring_up(1);
    const ValueDocument note = first.issue(ValueDocumentType::Credit, 10000);

    EXPECT_EQ(message_of(first.shop.till.device_event("scanner", first.qr_of(note))), "timeout");
    const std::string journal_before = period_file(second.shop.data);
    EXPECT_EQ(error_of(second.shop.till.device_event("scanner", second.qr_of(note))),
              held_elsewhere(first.shop.till.till_config.register_designation, 1));
    EXPECT_EQ(period_file(second.shop.data), journal_before);
    EXPECT_FALSE(second.shop.till.pending_redemption);

    const auto accepted = press(first.shop.till, till::code::kYes);
    ASSERT_TRUE(accepted && *accepted && (*accepted)->cash_payment) << message_of(accepted);
    EXPECT_EQ(first.stored(ValueDocumentType::Credit, note.number).redeemed_on_receipt, 1);
    EXPECT_EQ(error_of(second.shop.till.device_event("scanner", second.qr_of(note))),
              fmt::format("TILLGODOKVITTO {} är redan inlöst (2026-03-05T14:07:09)", note.number));
    // The second till's refused payments took no receipt number for good.
    const auto cash = press(second.shop.till, till::code::kCash);
    ASSERT_TRUE(cash && *cash && (*cash)->cash_payment) << message_of(cash);
    EXPECT_EQ((*cash)->cash_payment->receipt_number, 1u);
    EXPECT_EQ(first.store->real.list(ValueDocumentType::Credit).value().size(), 2u);  // the 75:00 remainder
}

// The PAYMENT line names the note; a till that stopped between the unit's
// acceptance and the redemption redeems it and issues the remainder when it
// starts again, once.
TEST(till_value_documents, a_till_stopped_after_the_units_acceptance_redeems_at_restart) {
    CreditShop s;
    s.ring_up(1);
    const ValueDocument note = s.issue(ValueDocumentType::Credit, 10000);
    s.pay_while_the_register_is_silent(note);
    EXPECT_EQ(s.shop.till.value_document_warnings,
              std::vector<std::string>{fmt::format("VARNING: kvitto 1 betalt med TILLGODOKVITTO {} men inlösen "
                                                   "misslyckades: database is locked - försöker igen senare",
                                                   note.number)});
    EXPECT_NE(period_file(s.shop.data)
                  .find(fmt::format(R"("value_document_amount_minor":10000,"value_document_number":{},)"
                                    R"("value_document_type":"credit")",
                                    note.number)),
              std::string::npos)
        << period_file(s.shop.data);
    EXPECT_TRUE(s.stored(ValueDocumentType::Credit, note.number).outstanding());

    s.restart();
    const ValueDocument redeemed = s.stored(ValueDocumentType::Credit, note.number);
    EXPECT_EQ(redeemed.redeemed_on_receipt, 1);
    const auto all = s.store->real.list(ValueDocumentType::Credit).value();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.back().amount_minor, 7500);
    EXPECT_EQ(all.back().replaces_number, note.number);
    EXPECT_EQ(s.shop.till.take_value_document_layouts().size(), 1u);
    EXPECT_TRUE(s.shop.till.owed_value_documents.empty());

    s.restart();
    EXPECT_EQ(s.store->redemptions, 0);
    EXPECT_EQ(s.store->real.list(ValueDocumentType::Credit).value().size(), 2u);
}

// A remainder the register does not answer for stays owed: the X report
// shows it, a Z report carries it into the next period, and the next start
// with the register back issues it.
TEST(till_value_documents, a_remainder_not_issued_stays_owed_across_reports_and_restarts) {
    CreditShop s;
    s.ring_up(1);
    const ValueDocument note = s.issue(ValueDocumentType::Credit, 10000);
    s.store->fail_issue = true;
    s.store->unanswered = true;
    const auto paid = s.shop.till.device_event("scanner", s.qr_of(note));
    ASSERT_TRUE(paid && *paid && (*paid)->cash_payment) << message_of(paid);
    EXPECT_FALSE(s.stored(ValueDocumentType::Credit, note.number).outstanding());
    ASSERT_EQ(s.shop.till.owed_value_documents.size(), 1u);
    EXPECT_EQ(s.shop.till.owed_value_documents[0].remainder_minor, 7500);

    ASSERT_EQ(error_of(press(s.shop.till, till::code::kXReport)), "");
    EXPECT_NE(period_file(s.shop.data).find(R"("value_document_remainders_owed_count":1,)"
                                            R"("value_document_remainders_owed_minor":7500)"),
              std::string::npos);
    ASSERT_EQ(error_of(press(s.shop.till, till::code::kZReport)), "");
    const std::string next_period = period_file(s.shop.data, 2);
    EXPECT_NE(next_period.find(R"("remainder_minor":7500)"), std::string::npos) << next_period;
    EXPECT_NE(next_period.find(R"("step":"OWED")"), std::string::npos);

    s.restart();  // the register answers again
    const auto all = s.store->real.list(ValueDocumentType::Credit).value();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.back().amount_minor, 7500);
    EXPECT_EQ(all.back().issued_on_receipt, 1);
    EXPECT_TRUE(s.shop.till.owed_value_documents.empty());
    EXPECT_NE(period_file(s.shop.data, 2).find(R"("step":"REMAINDER_ISSUED")"), std::string::npos);
}

// A till that stopped while its question was open: the start sends the
// receipt to the unit again. Registered, the note pays it; out of reach, the
// note stays held for the operator's answer, and No lets it go.
TEST(till_value_documents, a_payment_cut_short_by_a_stop_redeems_the_note_or_lets_it_go) {
    for (const bool unit_answers : {true, false}) {
        SCOPED_TRACE(unit_answers ? "the unit answers at the start" : "the unit out of reach, then No");
        CreditShop s;
        s.unit->answers = {std::string("timeout")};
        s.ring_up(1);
        const ValueDocument note = s.issue(ValueDocumentType::Credit, 10000);
        EXPECT_EQ(message_of(s.shop.till.device_event("scanner", s.qr_of(note))), "timeout");
        const vd::Claim other{"9", 4, "other"};
        EXPECT_FALSE(s.store->real.reserve(ValueDocumentType::Credit, note.number, other));

        s.restart();
        if (!unit_answers) s.unit->answers = {std::string("connect ws://127.0.0.1:9/ws: Connection refused")};
        s.shop.till.settle_interrupted_payments();
        if (unit_answers) {
            EXPECT_FALSE(s.store->real.reserve(ValueDocumentType::Credit, note.number, other));
            EXPECT_NE(period_file(s.shop.data).find(R"("step":"REDEEMED")"), std::string::npos);
            EXPECT_FALSE(s.stored(ValueDocumentType::Credit, note.number).outstanding());
            continue;
        }
        EXPECT_FALSE(s.store->real.reserve(ValueDocumentType::Credit, note.number, other));
        ASSERT_EQ(error_of(press(s.shop.till, till::code::kNo)), "");
        EXPECT_TRUE(s.store->real.reserve(ValueDocumentType::Credit, note.number, other));
        EXPECT_NE(period_file(s.shop.data).find(R"("step":"RELEASED")"), std::string::npos);
        EXPECT_TRUE(s.stored(ValueDocumentType::Credit, note.number).outstanding());
    }
}

// Two tills given one designation, as a copy of the sample data gives them,
// on one values.db: the second is refused the note the first one's receipt
// holds, is told which designation and where to change it, and keeps it on
// its display. The note pays one receipt.
TEST(till_value_documents, a_second_till_with_the_same_designation_is_refused_and_told_where_to_change_it) {
    CreditShop first;
    CreditShop second(first.values_db_path);
    first.shop.till.till_id = "aaaa";
    second.shop.till.till_id = "bbbb";
    const std::string designation = first.shop.till.till_config.register_designation;
    ASSERT_EQ(second.shop.till.till_config.register_designation, designation);
    first.unit->answers = {std::string("timeout")};
    first.ring_up(1);
    second.ring_up(1);
    const ValueDocument note = first.issue(ValueDocumentType::Credit, 10000);

    EXPECT_EQ(message_of(first.shop.till.device_event("scanner", first.qr_of(note))), "timeout");
    const std::string taken = designation_taken(designation);
    EXPECT_EQ(error_of(second.shop.till.device_event("scanner", second.qr_of(note))), taken);
    EXPECT_EQ(second.shop.till.designation_warning, taken);
    EXPECT_EQ(fmt::format("{}", fmt::join(testing_support::warning_rows(second.shop.till.display_snapshot()), " ")),
              taken);
    EXPECT_FALSE(second.shop.till.pending_redemption);

    const auto accepted = press(first.shop.till, till::code::kYes);
    ASSERT_TRUE(accepted && *accepted && (*accepted)->cash_payment) << message_of(accepted);
    EXPECT_EQ(first.stored(ValueDocumentType::Credit, note.number).redeemed_on_receipt, 1);
    EXPECT_EQ(first.store->real.list(ValueDocumentType::Credit).value().size(), 2u);  // one remainder
}

// A till whose designation another till holds hears of that before anything
// of the note, so the answer is the same whichever till scanned first: here
// the other till has already spent it.
TEST(till_value_documents, a_till_refused_its_designation_hears_of_it_before_the_note) {
    CreditShop first;
    CreditShop second(first.values_db_path);
    first.shop.till.till_id = "aaaa";
    second.shop.till.till_id = "bbbb";
    first.ring_up(1);
    second.ring_up(1);
    const ValueDocument note = first.issue(ValueDocumentType::Credit, 10000);
    const auto paid = first.shop.till.device_event("scanner", first.qr_of(note));
    ASSERT_TRUE(paid && *paid && (*paid)->cash_payment) << message_of(paid);
    ASSERT_TRUE(first.stored(ValueDocumentType::Credit, note.number).redeemed_at);

    const std::string taken = designation_taken(second.shop.till.till_config.register_designation);
    EXPECT_EQ(error_of(second.shop.till.device_event("scanner", second.qr_of(note))), taken);
    EXPECT_EQ(second.shop.till.designation_warning, taken);
    EXPECT_FALSE(second.shop.till.pending_redemption);
}

// The operator let a hold go on the value documents page and another till
// took the note; the till whose receipt was paid with it comes back. The
// register refuses its redemption, but the sale stands: the redemption stays
// owed, the X report shows it as a conflict, the register keeps it for the
// page, and a restart does not drop it.
TEST(till_value_documents, a_refused_redemption_of_a_paid_receipt_stays_owed_as_a_conflict) {
    CreditShop s;
    s.ring_up(1);
    const ValueDocument note = s.issue(ValueDocumentType::Credit, 5000);
    s.pay_while_the_register_is_silent(note);
    ASSERT_TRUE(s.store->real.release_hold(ValueDocumentType::Credit, note.number).value());
    const vd::Claim other{"9", 4, "other"};
    ASSERT_TRUE(s.store->real.reserve(ValueDocumentType::Credit, note.number, other));
    ASSERT_TRUE(s.store->real.redeem_reserved(ValueDocumentType::Credit, note.number, other, "2026-03-05T15:00:00"));

    s.store->fail_redeem = false;
    s.shop.till.value_document_warnings.clear();
    s.shop.till.settle_value_documents();
    ASSERT_EQ(s.shop.till.owed_value_documents.size(), 1u);
    EXPECT_TRUE(s.shop.till.owed_value_documents[0].conflict);
    EXPECT_TRUE(s.shop.till.owed_value_documents[0].redeem);
    ASSERT_EQ(s.shop.till.value_document_warnings.size(), 1u);
    EXPECT_NE(s.shop.till.value_document_warnings[0].find("tillgodo i konflikt"), std::string::npos);
    const auto conflicts = s.store->real.conflicts().value();
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0].claim.receipt_number, 1);
    EXPECT_EQ(conflicts[0].claim.till, s.shop.till.till_config.register_designation);
    EXPECT_EQ(conflicts[0].message, fmt::format("TILLGODOKVITTO {} är redan inlöst (2026-03-05T15:00:00)", note.number));

    ASSERT_EQ(error_of(press(s.shop.till, till::code::kXReport)), "");
    EXPECT_NE(period_file(s.shop.data).find(R"("value_document_conflicts_count":1,"value_document_conflicts_minor":5000)"),
              std::string::npos);
    s.restart();
    ASSERT_EQ(s.shop.till.owed_value_documents.size(), 1u);
    EXPECT_TRUE(s.shop.till.owed_value_documents[0].conflict);
    EXPECT_EQ(s.shop.till.owed_value_documents[0].amount_minor, 5000);
    const std::string journal = period_file(s.shop.data);
    const auto first_conflict = journal.find(R"("step":"CONFLICT")");
    EXPECT_NE(first_conflict, std::string::npos);
    EXPECT_EQ(journal.find(R"("step":"CONFLICT")", first_conflict + 1), std::string::npos);
}

// values.db put back from an older copy while the till was stopped: the
// till's own register is brought up to its journal (the note redeemed again,
// the remainder issued again, the series past every number), while a
// register on another machine is only compared.
TEST(till_value_documents, a_values_db_restored_from_an_older_copy_is_brought_up_to_the_journal) {
    CreditShop s;
    const ValueDocument note = s.issue(ValueDocumentType::Credit, 10000);
    const auto db = s.values_db_path.string();
    const auto copy = (s.values_db_path.parent_path() / "values-copy.db").string();
    ASSERT_EQ(run_command("sqlite3 " + shell_quoted(db) + " " + shell_quoted(".backup " + copy)).status, 0);
    s.ring_up(1);
    const auto paid = s.shop.till.device_event("scanner", s.qr_of(note));
    ASSERT_TRUE(paid && *paid && (*paid)->cash_payment) << message_of(paid);
    ASSERT_EQ(s.store->real.list(ValueDocumentType::Credit).value().size(), 2u);

    s.shop.till.value_documents.reset();
    ASSERT_EQ(run_command("sqlite3 " + shell_quoted(db) + " " + shell_quoted(".restore " + copy)).status, 0);
    s.restart();
    const auto journal = value_document_catch_up::read_journal(s.shop.data.paths().journal_dir);

    // Another machine's register is told about, never changed.
    testing_support::TempDir elsewhere;
    auto remote = SqliteValueDocumentStore::open(elsewhere.path() / "values.db").value();
    const auto differences = value_document_catch_up::compare(remote, journal);
    EXPECT_EQ(differences,
              (std::vector<std::string>{
                  "VARNING: journalen visar TILLGODOKVITTO 2 på 7500 öre utfärdat på kvitto 1 men tillgodoregistret "
                  "saknar det",
                  fmt::format("VARNING: journalen visar TILLGODOKVITTO {} inlöst på kvitto 1 men tillgodoregistret "
                              "saknar det",
                              note.number)}));
    EXPECT_TRUE(remote.list(std::nullopt).value().empty());

    EXPECT_TRUE(s.stored(ValueDocumentType::Credit, note.number).outstanding());  // as the copy had it
    const vd::Claim till{s.shop.till.till_config.register_designation, 0, s.shop.till.till_id};
    const auto done = value_document_catch_up::apply_to_own(s.store->real, journal, till);
    const std::string kDone = "Tillgodoregistret (values.db) kompletterat enligt journalen: ";
    EXPECT_EQ(done, (std::vector<std::string>{
                        kDone + "nästa TILLGODOKVITTO-nummer höjt från 2 till 3",
                        kDone + "TILLGODOKVITTO 2 på 7500 öre utfärdat på kvitto 1",
                        kDone + fmt::format("TILLGODOKVITTO {} inlöst på kvitto 1", note.number)}));
    const ValueDocument redeemed = s.stored(ValueDocumentType::Credit, note.number);
    EXPECT_EQ(redeemed.redeemed_on_receipt, 1);
    const ValueDocument remainder = s.stored(ValueDocumentType::Credit, 2);
    EXPECT_EQ(remainder.amount_minor, 7500);
    EXPECT_EQ(remainder.replaces_number, note.number);
    EXPECT_EQ(s.issue(ValueDocumentType::Credit, 100).number, 3);
    // Done once: a second start finds nothing to do.
    EXPECT_TRUE(value_document_catch_up::apply_to_own(s.store->real, journal, till).empty());
}

}  // namespace
