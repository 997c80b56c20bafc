#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "src/sqlite.hpp"
#include "src/till.hpp"
#include "src/receipt_layout/kvitto.hpp"
#include "src/receipt_layout_json.hpp"
#include "src/receipt_layout_rows.hpp"
#include "tests/support/sale_lines.hpp"
#include "tests/till/control_unit_fakes.hpp"
#include "tests/till/payment_flow.hpp"
#include "tests/till/make_till.hpp"
#include "tests/till/sale_support.hpp"

namespace {

using namespace tovarn;
using namespace testing_support::sale_keys;
using receipt::PaymentMethod;
using testing_support::error_of;
using testing_support::next_receipt_number;
using testing_support::expect_sale_golden;
using testing_support::period_file;
using testing_support::press;
using testing_support::Shop;
using testing_support::through_first_payment;
using testing_support::type;
using till::Till;

// Three coffees, 7500 öre due.
void ring_up_three_coffees(Till& till) {
    ASSERT_EQ(error_of(type(till, "3")), "");
    ASSERT_EQ(error_of(press(till, kMultiply)), "");
    ASSERT_EQ(error_of(press(till, kCoffee)), "");
}

bool has_period_file(Shop& shop) {
    return std::filesystem::exists(shop.data.paths().journal_dir / journal::period_file_name(1));
}

// The journal up to PAYMENT, the reserved number and the counter: what a
// payment leaves before the control-unit step.
TEST(till_payment, cash_swish_and_invoice_journal_their_payment) {
    struct Case {
        const char* golden;
        std::string typed;
        std::uint32_t key;
    };
    const std::vector<Case> cases = {
        {"cash_exact.ndjson", "", till::code::kCash},
        {"cash_tendered.ndjson", "10000", till::code::kCash},
        {"cash_tendered_exactly.ndjson", "7500", till::code::kCash},
        {"swish.ndjson", "", till::code::kSwish},
        {"invoice.ndjson", "", till::code::kInvoice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        Shop shop;
        ring_up_three_coffees(shop.till);
        ASSERT_EQ(error_of(type(shop.till, c.typed)), "");
        (void)press(shop.till, c.key);
        EXPECT_EQ(shop.till.payment_receipt_number, 1u);
        EXPECT_EQ(next_receipt_number(shop.till), 2);
        EXPECT_FALSE(shop.till.pending_action);
        expect_sale_golden(through_first_payment(period_file(shop.data)), c.golden);
    }
}

TEST(till_payment, a_bound_cash_key_pays_like_the_cash_key) {
    Shop shop;
    shop.till.key_bindings.bindings.push_back(testing_support::bind(5010, key_bindings::BoundFunction::Pay));
    ring_up_three_coffees(shop.till);
    ASSERT_EQ(error_of(type(shop.till, "10000")), "");
    (void)press(shop.till, 5010);
    expect_sale_golden(through_first_payment(period_file(shop.data)), "cash_tendered.ndjson");
}

TEST(till_payment, refusals_change_nothing) {
    struct Case {
        const char* name;
        std::function<void(Till&)> setup;
        std::uint32_t key;
        std::string error;
    };
    const std::string nothing_to_pay = "Inget att betala - registrera minst en rad först";
    const auto three_coffees = [](Till& till) { ring_up_three_coffees(till); };
    const auto paid = [](Till& till) {
        ring_up_three_coffees(till);
        ASSERT_TRUE(till.receipt.pay(PaymentMethod::Cash, 7500));
    };
    const std::vector<Case> cases = {
        {"one öre short",
         [](Till& till) {
             ring_up_three_coffees(till);
             ASSERT_EQ(error_of(type(till, "7499")), "");
         },
         till::code::kCash, "Mottaget belopp (7499 öre) räcker inte till att betala (7500 öre)"},
        {"cash without lines", nullptr, till::code::kCash, nothing_to_pay},
        {"Swish without lines", nullptr, till::code::kSwish, nothing_to_pay},
        {"card without lines", nullptr, till::code::kCard, nothing_to_pay},
        {"cash on a paid receipt", paid, till::code::kCash, "Kvittot är redan betalt"},
        {"card on a paid receipt", paid, till::code::kCard, "Kvittot är redan betalt"},
        {"subtotal without lines", nullptr, till::code::kSubtotal,
         "Inget att summera - kvittot har inga rader än"},
        {"the card terminal without a provider", three_coffees, till::code::kCard,
         "Kortbetalningen misslyckades: ingen kortterminal är inställd (config/card_payment.json)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shop shop;
        if (c.setup) c.setup(shop.till);
        const std::string before = has_period_file(shop) ? period_file(shop.data) : "";
        EXPECT_EQ(error_of(press(shop.till, c.key)), c.error);
        EXPECT_EQ(has_period_file(shop) ? period_file(shop.data) : "", before);
        EXPECT_EQ(next_receipt_number(shop.till), 1);
        EXPECT_FALSE(shop.till.payment_receipt_number);
    }
}

TEST(till_payment, subtotal_shows_the_amount_due_to_the_customer) {
    Shop shop;
    ring_up_three_coffees(shop.till);
    ASSERT_TRUE(shop.till.receipt.pay(PaymentMethod::Credit, 2000));
    ASSERT_EQ(error_of(press(shop.till, till::code::kSubtotal)), "");
    const auto shown = shop.till.customer_display_snapshot();
    ASSERT_EQ(shown.row1.size(), 1u);
    EXPECT_EQ(shown.row1[0].text, "Att betala");
    ASSERT_EQ(shown.row2.size(), 1u);
    EXPECT_EQ(shown.row2[0].text, "55:00");
}

TEST(till_payment, a_card_payment_journals_the_charged_amount) {
    Shop shop;
    const auto calls = testing_support::install_card_terminal(shop.till);
    ring_up_three_coffees(shop.till);
    (void)press(shop.till, till::code::kCard);
    EXPECT_EQ(calls->charges, (std::vector<std::int64_t>{7500}));
    EXPECT_TRUE(calls->voids.empty());
    EXPECT_EQ(shop.till.payment_receipt_number, 1u);
    expect_sale_golden(through_first_payment(period_file(shop.data)), "card.ndjson");
}

// The refusal is journaled after the charge's start: the number reached no
// control unit and goes to the next payment.
TEST(till_payment, a_declined_card_leaves_the_receipt_number_for_the_next_payment) {
    Shop shop;
    const auto calls = testing_support::install_card_terminal(shop.till, {"Nekad av kortutgivaren"});
    ring_up_three_coffees(shop.till);
    EXPECT_EQ(error_of(press(shop.till, till::code::kCard)),
              "Kortbetalningen misslyckades: Nekad av kortutgivaren");
    const auto refused = testing_support::journal_events(shop.data);
    ASSERT_EQ(refused.size(), 3u);
    EXPECT_EQ(refused[1]["step"], "STARTED");
    EXPECT_EQ(refused[2]["step"], "FAILED");
    EXPECT_EQ(refused[2]["error"], "Nekad av kortutgivaren");
    EXPECT_EQ(refused[2]["receipt_number"], 1);
    EXPECT_EQ(next_receipt_number(shop.till), 1);
    EXPECT_FALSE(shop.till.payment_receipt_number);

    (void)press(shop.till, till::code::kCard);
    EXPECT_EQ(calls->charges, (std::vector<std::int64_t>{7500, 7500}));
    EXPECT_EQ(shop.till.payment_receipt_number, 1u);
    const auto paid = testing_support::journal_events(shop.data);
    ASSERT_GE(paid.size(), 6u);
    EXPECT_EQ(paid[5]["event_type"], "PAYMENT");
    EXPECT_EQ(paid[5]["receipt_number"], 1);
}

// A second connection drops the counters' table, as a damaged database would
// answer: the card is not charged, since the charge's start names its number.
TEST(till_payment, a_card_is_not_charged_when_no_receipt_number_can_be_read) {
    Shop shop;
    const auto calls = testing_support::install_card_terminal(shop.till);
    ring_up_three_coffees(shop.till);
    const std::string before = period_file(shop.data);
    auto other = sqlite::Database::open(shop.data.paths().counters_db_path).value();
    ASSERT_TRUE(other.exec("DROP TABLE till_counters"));
    const std::string counter_error = shop.till.counters.next_receipt_number().error().message;
    ASSERT_FALSE(counter_error.empty());

    EXPECT_EQ(error_of(press(shop.till, till::code::kCard)), counter_error);
    EXPECT_TRUE(calls->charges.empty());
    EXPECT_EQ(period_file(shop.data), before);
    EXPECT_FALSE(shop.till.payment_receipt_number);
    EXPECT_FALSE(shop.till.pending_action);
}

// No charge before its start is in the journal.
TEST(till_payment, a_card_is_not_charged_while_the_journal_waits) {
    Shop shop;
    const auto calls = testing_support::install_card_terminal(shop.till);
    ring_up_three_coffees(shop.till);
    testing_support::open_journal_question(shop.data, shop.till);
    EXPECT_EQ(error_of(shop.till.pay_card()),
              "record() called while a previous event still needs a retry()/queue_decision() call");
    EXPECT_TRUE(calls->charges.empty());
    EXPECT_EQ(next_receipt_number(shop.till), 1);
    EXPECT_FALSE(shop.till.payment_receipt_number);
}

TEST(till_payment, a_payment_whose_write_fails_waits_with_its_number_and_authorization) {
    struct Case {
        const char* name;
        std::string typed;
        std::uint32_t key;
        std::optional<std::int64_t> tendered;
        PaymentMethod method;
        std::optional<card_payment::CardAuthorization> authorization;
        std::int64_t next_number;  // a card's number is taken with its charge's start line
    };
    const card_payment::CardAuthorization approved{"REF-1", {"KÖP", "GODKÄNT"}};
    const std::vector<Case> cases = {
        {"cash", "10000", till::code::kCash, 10000, PaymentMethod::Cash, std::nullopt, 1},
        {"card", "", till::code::kCard, std::nullopt, PaymentMethod::Card, approved, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shop shop;
        const auto calls = testing_support::install_card_terminal(shop.till);
        ring_up_three_coffees(shop.till);
        ASSERT_EQ(error_of(type(shop.till, c.typed)), "");
        *shop.data.fail_journal_event_type = "PAYMENT";
        const auto held = press(shop.till, c.key);
        ASSERT_EQ(error_of(held), "");
        ASSERT_TRUE(*held && (*held)->journal_outcome);
        EXPECT_EQ((*held)->journal_outcome->outcome, journal::JournalOutcome::RetryDecisionNeeded);
        EXPECT_EQ(shop.till.payment_receipt_number, 1u);
        EXPECT_EQ(next_receipt_number(shop.till), c.next_number);
        EXPECT_TRUE(shop.till.receipt.payments.empty());
        for (const auto& event : testing_support::journal_events(shop.data)) EXPECT_NE(event["event_type"], "PAYMENT");
        EXPECT_TRUE(calls->voids.empty());
        ASSERT_TRUE(shop.till.pending_action);
        const auto* payment = std::get_if<till::PendingAction::Payment>(&shop.till.pending_action->value);
        ASSERT_NE(payment, nullptr);
        EXPECT_EQ(payment->tendered_minor, c.tendered);
        EXPECT_EQ(payment->card_authorization, c.authorization);
        EXPECT_EQ(payment->receipt_number, 1u);
        EXPECT_EQ(payment->amount_minor, 7500);
        EXPECT_EQ(payment->method, c.method);
    }
}

TEST(till_payment, an_accepted_receipt_is_added_to_the_period_figures) {
    Shop shop;
    Till& till = shop.till;
    auto line = [](std::int32_t group, std::int64_t amount, double rate, std::int32_t quantity) {
        auto l = testing_support::sale_line("Vara", std::nullopt, amount, quantity, amount, rate);
        l.product_group_number = group;
        return l;
    };
    till.receipt.lines = {line(1, 1000, 0.12, 2), line(2, 35000, 0.25, 1), line(99, 500, 0.25, 4),
                          line(1, 200, 0.12, 1)};
    ASSERT_TRUE(till.receipt.pay(PaymentMethod::Credit, 6000));
    ASSERT_TRUE(till.receipt.pay(PaymentMethod::Cash, 30700));
    till.payments_by_method["CASH"] = 100;
    till.accumulate_receipt();

    EXPECT_EQ(till.receipts_count, 1u);
    EXPECT_EQ(till.payments_by_method,
              (std::map<std::string, std::int64_t>{{"CASH", 30800}, {"CREDIT", 6000}}));
    const auto debits = [&](std::int32_t group) {
        std::map<double, std::int64_t> out;
        for (const auto& [rate, amount] : till.product_groups.at(group).accumulator.debits) {
            out[rate.fraction()] = amount;
        }
        return out;
    };
    EXPECT_EQ(debits(1), (std::map<double, std::int64_t>{{0.12, 1200}}));
    EXPECT_EQ(debits(2), (std::map<double, std::int64_t>{{0.25, 35000}}));
    // Group 99 is not on file: its sale counts all the same, kept apart.
    ASSERT_TRUE(till.removed_group_sales.contains(99));
    EXPECT_EQ(till.removed_group_sales.at(99).accumulator.debits.begin()->second, 500);
    EXPECT_EQ(till.goods_quantity, 7);
    EXPECT_EQ(till.services_quantity, 1);
}

// The amount typed for a cash payment belongs to that payment: spent once the
// payment takes it, kept for correcting when it is refused, and left alone by
// the methods that read no amount.
TEST(till_payment, the_typed_amount_goes_with_the_cash_payment_that_takes_it) {
    struct Case {
        const char* name;
        std::string typed;
        std::uint32_t key;
        std::string buffer_after;
    };
    const std::vector<Case> cases = {
        {"cash on a typed amount", "10000", till::code::kCash, ""},
        {"cash one öre short", "7499", till::code::kCash, "7499"},
        {"Swish", "12", till::code::kSwish, "12"},
        {"invoice", "12", till::code::kInvoice, "12"},
        {"card", "12", till::code::kCard, "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shop shop;
        testing_support::install_verifier(shop.till);
        testing_support::install_card_terminal(shop.till);
        ring_up_three_coffees(shop.till);
        ASSERT_EQ(error_of(type(shop.till, "2")), "");
        ASSERT_EQ(error_of(press(shop.till, kMultiply)), "");
        ASSERT_EQ(error_of(type(shop.till, c.typed)), "");
        (void)press(shop.till, c.key);
        EXPECT_EQ(shop.till.buffer, c.buffer_after);
        // The entry reset goes with the spent amount: the quantity typed for it too.
        EXPECT_EQ(shop.till.pending_quantity.has_value(), !c.buffer_after.empty());
    }
}

TEST(till_payment, the_next_amount_after_a_cash_payment_starts_from_nothing) {
    Shop shop;
    testing_support::install_verifier(shop.till);
    ring_up_three_coffees(shop.till);
    ASSERT_EQ(error_of(type(shop.till, "10000")), "");
    ASSERT_EQ(error_of(press(shop.till, till::code::kCash)), "");
    ASSERT_TRUE(shop.till.pending_receipt_print);

    ASSERT_EQ(error_of(type(shop.till, "40")), "");
    ASSERT_EQ(error_of(press(shop.till, kFood)), "");
    ASSERT_EQ(shop.till.receipt.lines.size(), 1u);
    EXPECT_EQ(shop.till.receipt.lines[0].amount_minor, 40);
}

// The receipt is dated by the control unit's registration: handed out two
// minutes later it still shows the minute of the sale, as the journal does.
TEST(till_payment, the_receipt_shows_the_minute_of_its_registration_and_the_register) {
    Shop shop;
    const auto unit = testing_support::install_verifier(shop.till);
    const auto printer = testing_support::install_receipt_printer(shop.till);
    ring_up_three_coffees(shop.till);
    ASSERT_EQ(error_of(press(shop.till, till::code::kCash)), "");
    ASSERT_EQ(unit->requests.size(), 1u);
    EXPECT_EQ(unit->requests[0].date_time, "202603051407");

    *shop.data.clock_moved = std::chrono::minutes(2);
    ASSERT_EQ(error_of(press(shop.till, till::code::kReceipt)), "");
    ASSERT_EQ(printer->printed.size(), 1u);
    const auto& printed = printer->printed[0];
    const auto row = [&](std::size_t i) { return std::get<receipt_layout::TextRow>(printed.rows.at(i)); };
    EXPECT_EQ(row(1).columns, (std::vector<std::string>{"Kvitto nr 1"}));
    EXPECT_EQ(row(2), receipt_layout::text_row_1col("normal", "2026-03-05 14:07", receipt_layout::Align::Center));
    EXPECT_EQ(row(3), receipt_layout::text_row_2col("normal", 0, 85, receipt_layout::Align::Left,
                                                    receipt_layout::Align::Right, "Kassa", "CC1234"));

    nlohmann::json stored;
    for (const auto& event : testing_support::journal_events(shop.data)) {
        if (event["event_type"] == "RECEIPT_LAYOUT") stored = event;
    }
    for (const std::string key : {"event_id", "event_type", "timestamp"}) stored.erase(key);
    EXPECT_EQ(stored, nlohmann::json::parse(receipt_layout::to_json_text(printed)))
        << "the paper and the journal show one sale";
}

TEST(till_payment, a_till_without_a_serial_number_prints_no_register_row) {
    Shop shop;
    shop.till.control_unit.reset();
    testing_support::install_verifier(shop.till);
    ring_up_three_coffees(shop.till);
    const auto paid = press(shop.till, till::code::kCash);
    ASSERT_TRUE(paid && *paid && (*paid)->cash_payment);
    EXPECT_EQ((*paid)->cash_payment->sold_at, "2026-03-05 14:07");
    EXPECT_EQ((*paid)->cash_payment->register_serial_number, "");
    const auto layout = receipt_layout::kvitto::build_receipt_layout(
        shop.till.pending_receipt_print->receipt, shop.till.pending_receipt_print->payment,
        shop.till.company_info);
    for (const auto& r : layout.rows) {
        if (const auto* text = std::get_if<receipt_layout::TextRow>(&r)) {
            EXPECT_NE(text->columns[0], "Kassa");
        }
    }
}

}  // namespace

namespace {

// The journal's RECEIPT_LAYOUT as the printed layout's JSON.
nlohmann::json stored_layout(testing_support::TillDataDir& data) {
    nlohmann::json stored;
    for (const auto& event : testing_support::journal_events(data)) {
        if (event["event_type"] == "RECEIPT_LAYOUT") stored = event;
    }
    for (const std::string key : {"event_id", "event_type", "timestamp"}) stored.erase(key);
    return stored;
}

// The journal file with the verification's date_time replaced (or dropped,
// as a journal written before the key existed).
void set_verification_minute(testing_support::TillDataDir& data, const std::optional<std::string>& date_time) {
    std::string rewritten;
    for (auto event : testing_support::journal_events(data)) {
        if (event["event_type"] == "CONTROL_UNIT_VERIFICATION") {
            if (date_time)
                event["date_time"] = *date_time;
            else
                event.erase("date_time");
        }
        rewritten += event.dump() + "\n";
    }
    data.write_journal(rewritten);
}

}  // namespace

// Stopped after the control unit registered the receipt but before it was
// handed out, the till starts with that receipt waiting for the receipt key,
// and prints what the journal holds, dated by the registration.
TEST(till_payment, a_receipt_waiting_at_a_restart_is_handed_out_as_journaled) {
    Shop shop;
    testing_support::install_verifier(shop.till);
    ring_up_three_coffees(shop.till);
    ASSERT_EQ(error_of(type(shop.till, "10000")), "");
    ASSERT_EQ(error_of(press(shop.till, till::code::kCash)), "");
    const auto before_restart = stored_layout(shop.data);
    ASSERT_FALSE(before_restart.is_null());

    *shop.data.clock_moved = std::chrono::minutes(2);
    Till restarted = testing_support::make_till(shop.data);
    const auto printer = testing_support::install_receipt_printer(restarted);
    ASSERT_TRUE(restarted.pending_receipt_print.has_value());
    EXPECT_TRUE(restarted.receipt.closed);
    EXPECT_EQ(restarted.receipts_count, 1u) << "the figures count the receipt once";
    ASSERT_EQ(error_of(press(restarted, till::code::kReceipt)), "");
    ASSERT_EQ(printer->printed.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(receipt_layout::to_json_text(printer->printed[0])), before_restart);
    EXPECT_FALSE(restarted.pending_receipt_print.has_value());
    EXPECT_TRUE(restarted.receipt.lines.empty());

    // Handed out once: the next start has nothing waiting.
    const Till again = testing_support::make_till(shop.data);
    EXPECT_FALSE(again.pending_receipt_print.has_value());
    EXPECT_TRUE(again.receipt.lines.empty());
}

// The date row of a receipt recovered from the journal: the minute sent to
// the control unit, else the PAYMENT line's own minute, never the restart's.
TEST(till_payment, a_recovered_receipt_is_dated_by_its_journal) {
    struct Case {
        const char* name;
        std::optional<std::string> date_time;
        const char* shown;
    };
    const Case cases[] = {
        {"the registration's minute", "202603051359", "2026-03-05 13:59"},
        {"no minute journaled", std::nullopt, "2026-03-05 14:07"},
        {"a minute that cannot be read", "2026-03-05", "2026-03-05 14:07"},
        {"letters in the minute", "20260305x359", "2026-03-05 14:07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shop shop;
        testing_support::install_verifier(shop.till);
        ring_up_three_coffees(shop.till);
        ASSERT_EQ(error_of(press(shop.till, till::code::kCash)), "");
        set_verification_minute(shop.data, c.date_time);
        *shop.data.clock_moved = std::chrono::minutes(30);

        const Till restarted = testing_support::make_till(shop.data);
        ASSERT_TRUE(restarted.pending_receipt_print.has_value());
        EXPECT_EQ(restarted.pending_receipt_print->payment.sold_at, c.shown);
        const auto layout = receipt_layout::kvitto::build_receipt_layout(
            restarted.pending_receipt_print->receipt, restarted.pending_receipt_print->payment,
            restarted.company_info);
        EXPECT_EQ(std::get<receipt_layout::TextRow>(layout.rows.at(2)),
                  receipt_layout::text_row_1col("normal", c.shown, receipt_layout::Align::Center));
    }
}
