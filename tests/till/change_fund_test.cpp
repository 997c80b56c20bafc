#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/till.hpp"
#include "tests/till/control_unit_fakes.hpp"
#include "tests/till/make_till.hpp"
#include "tests/till/payment_flow.hpp"
#include "tests/till/sale_support.hpp"

namespace {

using namespace tovarn;
using namespace testing_support::sale_keys;
using testing_support::error_of;
using testing_support::journal_events;
using testing_support::period_file;
using testing_support::press;
using testing_support::Shop;
using testing_support::type;
namespace code = till::code;

std::vector<std::string> slip_texts(const till::Till& till) {
    std::vector<std::string> texts;
    if (!till.change_fund_layout) return texts;
    for (const auto& row : till.change_fund_layout->rows) {
        for (const auto& column : std::get<receipt_layout::TextRow>(row).columns) texts.push_back(column);
    }
    return texts;
}

bool has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(till_change_fund, an_empty_entry_registers_0_and_a_second_registration_replaces_it) {
    Shop shop;
    ASSERT_EQ(error_of(press(shop.till, code::kChangeFund)), "");
    EXPECT_EQ(shop.till.change_fund_minor, 0);
    auto texts = slip_texts(shop.till);
    EXPECT_TRUE(has(texts, "VÄXELKASSA"));
    EXPECT_TRUE(has(texts, "0:00"));
    EXPECT_TRUE(has(texts, "2026-03-05 14:07"));
    EXPECT_FALSE(has(texts, "Ersätter"));

    shop.till.change_fund_layout.reset();  // printed after the command
    ASSERT_EQ(error_of(type(shop.till, "500")), "");
    ASSERT_EQ(error_of(press(shop.till, code::kChangeFund)), "");
    EXPECT_EQ(shop.till.change_fund_minor, 500);
    EXPECT_EQ(shop.till.buffer, "");
    texts = slip_texts(shop.till);
    EXPECT_TRUE(has(texts, "5:00"));
    EXPECT_TRUE(has(texts, "Ersätter"));

    const auto events = journal_events(shop.data);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event_type"], "CHANGE_FUND_REGISTERED");
    EXPECT_EQ(events[0]["change_fund_minor"], 0);
    EXPECT_FALSE(events[0].contains("replaced_minor"));
    EXPECT_EQ(events[1]["change_fund_minor"], 500);
    EXPECT_EQ(events[1]["replaced_minor"], 0);

    // A restart reads the fund back from the journal.
    EXPECT_EQ(testing_support::make_till(shop.data).change_fund_minor, 500);
}

TEST(till_change_fund, refusals_change_nothing) {
    struct Case {
        const char* name;
        enum { Nothing, Paid, HandedOut } before;
        std::string buffer;
        std::string expected;
    };
    const std::string locked =
        "Växelkassan är låst - den kan bara registreras före dagens första köp. Kör Z-rapport för att öppna för "
        "nästa period.";
    const std::vector<Case> cases = {
        {"after a paid receipt", Case::Paid, "500", locked},
        {"after a paid receipt, handed out", Case::HandedOut, "500", locked},
        {"negative", Case::Nothing, "-500", "Växelkassan kan inte vara negativ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shop shop;
        testing_support::install_verifier(shop.till);
        const auto printer = testing_support::install_receipt_printer(shop.till);
        if (c.before != Case::Nothing) {
            ASSERT_EQ(error_of(press(shop.till, kCoffee)), "");
            ASSERT_EQ(error_of(press(shop.till, code::kCash)), "");
        }
        if (c.before == Case::HandedOut) {
            ASSERT_EQ(error_of(press(shop.till, code::kReceipt)), "");
            ASSERT_EQ(printer->printed.size(), 1u);
        }
        shop.till.buffer = c.buffer;
        const std::string before = period_file(shop.data);
        EXPECT_EQ(error_of(shop.till.register_change_fund()), c.expected);
        EXPECT_EQ(shop.till.buffer, c.buffer);
        EXPECT_FALSE(shop.till.change_fund_minor);
        EXPECT_FALSE(shop.till.change_fund_layout);
        EXPECT_EQ(period_file(shop.data), before);
    }
}

TEST(till_change_fund, a_failed_write_waits_for_yes_or_no) {
    for (const auto& c : testing_support::held_action_answers()) {
        SCOPED_TRACE(c.name);
        Shop shop;
        ASSERT_EQ(error_of(type(shop.till, "1000")), "");
        *shop.data.failing_journal_writes = 1;
        const auto held = press(shop.till, code::kChangeFund);
        ASSERT_TRUE(held && *held && (*held)->journal_outcome);
        EXPECT_EQ((*held)->journal_outcome->outcome, journal::JournalOutcome::RetryDecisionNeeded);
        ASSERT_TRUE(shop.till.pending_action);
        EXPECT_TRUE(std::holds_alternative<till::PendingAction::ChangeFund>(shop.till.pending_action->value));
        EXPECT_FALSE(shop.till.change_fund_minor);

        for (const auto answer : c.keys) ASSERT_EQ(error_of(press(shop.till, answer)), "");
        EXPECT_FALSE(shop.till.pending_action);
        EXPECT_EQ(shop.till.change_fund_minor.has_value(), c.applied);
        EXPECT_EQ(shop.till.change_fund_layout.has_value(), c.applied);
        if (c.applied) {
            EXPECT_EQ(shop.till.change_fund_minor, 1000);
            EXPECT_EQ(shop.till.buffer, "");
        }
        EXPECT_EQ(testing_support::make_till(shop.data).change_fund_minor, shop.till.change_fund_minor);
    }
}

}  // namespace
