#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <csignal>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "src/till.hpp"
#include "tests/till/make_till.hpp"
#include "tests/till/payment_flow.hpp"
#include "tests/till/sale_support.hpp"

namespace {

using namespace tovarn;
using testing_support::TillDataDir;
using till::Till;

TillDataDir& with_journal(TillDataDir& data, const char* fixture, bool control_unit) {
    data.write_journal_fixture(fixture);
    if (!control_unit) data.remove_control_unit();
    return data;
}

// A till restarted on one of the journal files of fixtures/recovery; with
// its control unit unless told otherwise.
struct Recovered {
    explicit Recovered(const char* fixture, bool control_unit = true)
        : till(testing_support::make_till(with_journal(data, fixture, control_unit))) {}

    TillDataDir data;
    Till till;
};

struct Line {
    std::uint64_t event_id;
    std::string name;
    std::int64_t amount;
    double vat_rate;
    std::int32_t quantity;
    std::int32_t group;
};

std::vector<Line> lines_of(const Till& till) {
    std::vector<Line> lines;
    for (const auto& l : till.receipt.lines) {
        lines.push_back({l.event_id.value_or(0), l.product_group_name, l.amount_minor, l.vat_rate, l.quantity,
                         l.product_group_number});
    }
    return lines;
}

bool operator==(const Line& a, const Line& b) {
    return a.event_id == b.event_id && a.name == b.name && a.amount == b.amount && a.vat_rate == b.vat_rate &&
           a.quantity == b.quantity && a.group == b.group;
}

std::ostream& operator<<(std::ostream& os, const Line& l) {
    return os << "{" << l.event_id << ", " << l.name << ", " << l.amount << ", " << l.vat_rate << ", "
              << l.quantity << ", " << l.group << "}";
}

// The group's period sales per rate, as "rate:amount" texts.
std::vector<std::string> debits(const Till& till, std::int32_t group) {
    std::vector<std::string> out;
    for (const auto& [rate, amount] : till.product_groups.at(group).accumulator.debits) {
        out.push_back(rate.to_string() + ":" + std::to_string(amount));
    }
    return out;
}

using Payments = std::map<std::string, std::int64_t>;

// No receipt is open: either none at all, or the last paid one waiting for
// its hand-out, as it was when the till stopped.
bool nothing_open(const Till& till) {
    if (till.receipt.lines.empty()) return !till.pending_receipt_print;
    return till.receipt.closed && till.pending_receipt_print && till.pending_receipt_print->receipt.closed;
}

TEST(till_recovery, a_new_period_starts_empty) {
    TillDataDir data;
    const Till till = testing_support::make_till(data);
    EXPECT_TRUE(till.receipt.lines.empty());
    EXPECT_EQ(till.receipts_count, 0u);
    EXPECT_TRUE(till.payments_by_method.empty());
    EXPECT_EQ(till.goods_quantity, 0);
    EXPECT_EQ(till.services_quantity, 0);
    EXPECT_EQ(till.receipt_copies_count, 0u);
    EXPECT_FALSE(till.change_fund_minor);
    EXPECT_TRUE(debits(till, 1).empty());
}

TEST(till_recovery, the_till_starts_with_every_outside_service_unconfigured) {
    TillDataDir data;
    Till till = testing_support::make_till(data);
    ASSERT_TRUE(till.control_unit);
    EXPECT_EQ(till.control_unit->serial_number, "CC1234");
    EXPECT_EQ(till.till_config.register_designation, "Kassa 1");
    EXPECT_EQ(till.card_processor->charge(100).error(),
              "ingen kortterminal är inställd (config/card_payment.json)");
    EXPECT_EQ(till.control_unit_verifier(cleancash_client::SaleRequest{}).error(),
              "no CleanCash websocket URL configured");
    EXPECT_FALSE(till.value_documents->is_enabled());
    EXPECT_FALSE(till.chart_of_accounts.enabled);
    EXPECT_FALSE(till.receipt_logo.enabled);
    EXPECT_EQ(till.receipt_logo.source, "logo");
    EXPECT_FALSE(till.print_sink.has_pending());
    EXPECT_FALSE(till.service_code);
    EXPECT_FALSE(till.legacy_auto_paper || till.change_fund_carry_over);
    EXPECT_TRUE(std::holds_alternative<till::CustomerDisplayState::Empty>(till.customer_display.value));
}

TEST(till_recovery, lines_after_the_last_payment_are_the_open_receipt) {
    const Recovered r("two_open_lines.ndjson");
    const Till& till = r.till;
    EXPECT_EQ(lines_of(till),
              (std::vector<Line>{{4, "Klippning", 35000, 0.25, 1, 2}, {5, "Mjölk", 3750, 0.12, 3, 1}}));
    EXPECT_EQ(till.receipt.lines[1].unit_price_minor, 1250);
    EXPECT_EQ(till.receipt.lines[1].sku, "1001");
    EXPECT_TRUE(till.receipt.payments.empty());
    EXPECT_FALSE(till.receipt.closed);
    EXPECT_EQ(till.receipts_count, 1u);
    EXPECT_EQ(till.payments_by_method, (Payments{{"CASH", 1000}}));
    EXPECT_EQ(debits(till, 1), (std::vector<std::string>{"0.12:1000"}));
    EXPECT_EQ(till.goods_quantity, 1);
}

TEST(till_recovery, a_removed_line_stays_removed) {
    const Recovered r("one_line_removed.ndjson", /*control_unit=*/false);
    const Till& till = r.till;
    EXPECT_EQ(lines_of(till), (std::vector<Line>{{5, "Mjölk", 3750, 0.12, 3, 1}}));
}

TEST(till_recovery, a_payment_without_its_verification_is_not_counted) {
    const Recovered r("held_payment.ndjson");
    const Till& till = r.till;
    EXPECT_EQ(till.receipts_count, 1u);
    EXPECT_EQ(till.payments_by_method, (Payments{{"CASH", 1000}}));
    EXPECT_TRUE(debits(till, 3).empty());
    EXPECT_EQ(lines_of(till), (std::vector<Line>{{4, "Böcker", 19900, 0.06, 1, 3}}));
}

// Lines with escapes are read by a full parser whose texts last only until
// the next such line: a payment held for its verification keeps its own.
TEST(till_recovery, a_held_payment_read_from_escapes_keeps_its_texts) {
    TillDataDir data;
    data.write_journal(
        "{\"event_id\":1,\"event_type\":\"LINE_ADDED\",\"product_group_number\":1,\"amount_minor\":1000}\n"
        "{\"event_id\":2,\"event_type\":\"PAYMENT\",\"timestamp\":\"2026-03-05T14:07:09\\u0020\","
        "\"method\":\"C\\u0041SH\",\"amount_minor\":1000,\"receipt_number\":1}\n"
        "{\"event_id\":3,\"event_type\":\"CONTROL_UNIT_VERIFICATION\",\"receipt_number\":1,\"success\":true,"
        "\"control_unit_id\":\"CU\\u0031\",\"control_code\":\"A\\u0042C\"}\n");
    const Till till = testing_support::make_till(data);
    EXPECT_EQ(till.receipts_count, 1u);
    EXPECT_EQ(till.payments_by_method, (Payments{{"CASH", 1000}}));
    ASSERT_TRUE(till.pending_receipt_print);
    EXPECT_EQ(till.pending_receipt_print->payment.method, receipt::PaymentMethod::Cash);
    EXPECT_EQ(till.pending_receipt_print->payment.sold_at, "2026-03-05 14:07");
    EXPECT_EQ(till.pending_receipt_print->payment.control_unit_id, "CU1");
    EXPECT_EQ(till.pending_receipt_print->payment.control_code, "ABC");
}

TEST(till_recovery, a_card_charge_that_could_not_be_voided_counts_as_paid) {
    const Recovered r("unvoided_card_charge.ndjson");
    const Till& till = r.till;
    EXPECT_EQ(till.receipts_count, 1u);
    EXPECT_EQ(till.payments_by_method, (Payments{{"CARD", 19900}}));
    EXPECT_EQ(debits(till, 3), (std::vector<std::string>{"0.06:19900"}));
    EXPECT_TRUE(till.receipt.lines.empty());
}

TEST(till_recovery, a_till_without_a_control_unit_closes_every_paid_receipt) {
    const Recovered r("no_verifications.ndjson", /*control_unit=*/false);
    const Till& till = r.till;
    EXPECT_EQ(till.receipts_count, 3u);
    EXPECT_EQ(till.payments_by_method, (Payments{{"CASH", 36700}, {"SWISH", 500}}));
    EXPECT_EQ(debits(till, 1), (std::vector<std::string>{"0.12:2200"}));
    EXPECT_EQ(debits(till, 2), (std::vector<std::string>{"0.25:35000"}));
    EXPECT_EQ(till.goods_quantity, 7);
    EXPECT_EQ(till.services_quantity, 2);
    EXPECT_TRUE(nothing_open(till));
}

// A till that registers its receipts counts a payment only with the unit's
// answer, also when the period file holds no verification yet: the first
// sale of a period, stopped before the unit answered, was never registered.
TEST(till_recovery, a_payment_waits_for_its_verification_whenever_the_till_registers_receipts) {
    struct Case {
        const char* name;
        const char* fixture;
        bool control_unit;
        std::uint64_t receipts;
        std::size_t open_lines;
    };
    const Case cases[] = {
        {"the till has a control unit", "first_sale_unregistered.ndjson", true, 0, 1},
        {"the file holds the unit's identity", "first_sale_after_identity.ndjson", false, 0, 1},
        {"the file holds a verification", "held_payment.ndjson", false, 1, 1},
        {"neither: paid at once", "first_sale_unregistered.ndjson", false, 1, 0},
        {"a verification torn off is none", "torn_verification.ndjson", false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Recovered r(c.fixture, c.control_unit);
        EXPECT_EQ(r.till.receipts_count, c.receipts);
        if (c.open_lines == 0) {
            EXPECT_TRUE(nothing_open(r.till));
        } else {
            EXPECT_EQ(r.till.receipt.lines.size(), c.open_lines);
            EXPECT_TRUE(r.till.receipt.payments.empty());
        }
        if (c.receipts == 0) {
            EXPECT_TRUE(r.till.payments_by_method.empty());
            EXPECT_TRUE(debits(r.till, 1).empty());
            EXPECT_EQ(r.till.goods_quantity, 0);
        }
    }
}

// The first sale of a new period, the program killed while the control unit
// is being asked: restarted, the receipt is open again, unpaid, and nothing
// is booked.
TEST(till_recovery, the_first_sale_of_a_period_killed_before_the_unit_answers) {
    TillDataDir data;
    int asking[2];
    ASSERT_EQ(::pipe(asking), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(asking[0]);
        Till till = testing_support::make_till(data);
        testing_support::set_up_shop(till);
        till.control_unit_verifier = [fd = asking[1]](const cleancash_client::SaleRequest&)
            -> base::Result<cleancash_client::ControlUnitVerification, std::string> {
            (void)!::write(fd, "?", 1);
            for (;;) ::pause();
        };
        (void)testing_support::press(till, testing_support::sale_keys::kCoffee);
        (void)testing_support::press(till, till::code::kCash);
        ::_exit(1);  // not reached: the unit never answers
    }
    ::close(asking[1]);
    pollfd ready{asking[0], POLLIN, 0};
    char byte = 0;
    const bool asked = ::poll(&ready, 1, 20000) == 1 && ::read(asking[0], &byte, 1) == 1;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(asking[0]);
    ASSERT_TRUE(asked) << "the till never asked the control unit within 20 s";
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(testing_support::journal_types(data), (std::vector<std::string>{"LINE_ADDED", "PAYMENT"}));

    const Till till = testing_support::make_till(data);
    EXPECT_EQ(lines_of(till), (std::vector<Line>{{1, "Kaffe", 2500, 0.12, 1, 1}}));
    EXPECT_TRUE(till.receipt.payments.empty());
    EXPECT_FALSE(till.receipt.closed);
    EXPECT_EQ(till.receipts_count, 0u);
    EXPECT_TRUE(till.payments_by_method.empty());
    EXPECT_TRUE(debits(till, 1).empty());
    EXPECT_EQ(till.goods_quantity, 0);
}

TEST(till_recovery, a_product_named_like_the_verification_event_changes_nothing) {
    const Recovered r("cuv_in_name.ndjson", /*control_unit=*/false);
    const Till& till = r.till;
    EXPECT_EQ(till.receipts_count, 1u);
    EXPECT_TRUE(nothing_open(till));
}

// The group's sales kept apart because the groups file no longer has it.
std::vector<std::string> removed_group_debits(const Till& till, std::int32_t group) {
    std::vector<std::string> out;
    const auto found = till.removed_group_sales.find(group);
    if (found == till.removed_group_sales.end()) return out;
    for (const auto& [rate, amount] : found->second.accumulator.debits) {
        out.push_back(rate.to_string() + ":" + std::to_string(amount));
    }
    return out;
}

// A paid line counts whether or not its group is still on file: the period's
// sales then agree with its takings.
TEST(till_recovery, a_group_the_till_no_longer_has) {
    const Recovered r("unknown_group.ndjson", /*control_unit=*/false);
    const Till& till = r.till;
    EXPECT_EQ(till.receipts_count, 1u);
    EXPECT_EQ(till.payments_by_method, (Payments{{"CASH", 5000}}));
    EXPECT_EQ(till.goods_quantity, 2);
    for (std::int32_t g : {1, 2, 3}) EXPECT_TRUE(debits(till, g).empty()) << g;
    EXPECT_EQ(removed_group_debits(till, 77), (std::vector<std::string>{"0.25:5000"}));
    // Without a rate in the event: the group's own, else 25 %; the name likewise.
    EXPECT_EQ(lines_of(till),
              (std::vector<Line>{{3, "", 4000, 0.25, 1, 77}, {4, "Livsmedel", 900, 0.12, 1, 1}}));
}

TEST(till_recovery, numbers_beyond_32_bits_take_their_defaults) {
    const Recovered r("beyond_32_bits.ndjson", /*control_unit=*/false);
    const Till& till = r.till;
    EXPECT_EQ(till.receipts_count, 1u);
    for (std::int32_t g : {1, 2, 3}) EXPECT_TRUE(debits(till, g).empty()) << g;
    // Group 4294967297 reads as group 0, which the till does not have; the sale counts all the same.
    EXPECT_EQ(removed_group_debits(till, 0), (std::vector<std::string>{"0.12:1000"}));
    EXPECT_EQ(till.goods_quantity, 1);
    EXPECT_EQ(lines_of(till), (std::vector<Line>{{3, "Bred", 1000, 0.12, 1, 0}}));
}

TEST(till_recovery, change_fund_and_receipt_copies) {
    const Recovered r("period_figures.ndjson");
    const Till& till = r.till;
    EXPECT_EQ(till.change_fund_minor, 60000);
    EXPECT_EQ(till.receipt_copies_count, 2u);
    EXPECT_EQ(till.receipt_copies_total_minor, 2000);
}

TEST(till_recovery, a_torn_last_line_is_skipped) {
    // The line is cut inside "Smör", between the two bytes of "ö".
    const Recovered r("torn_last_line.ndjson");
    const Till& till = r.till;
    EXPECT_EQ(lines_of(till), (std::vector<Line>{{1, "Livsmedel", 1000, 0.12, 1, 1}}));
}

TEST(till_recovery, lines_that_are_no_event_are_skipped) {
    const Recovered r("noise.ndjson");
    const Till& till = r.till;
    EXPECT_EQ(lines_of(till),
              (std::vector<Line>{{1, "Livsmedel", 800, 0.12, 1, 1}, {6, "Ost", 0, 0.12, 1, 1}}));
    EXPECT_EQ(till.receipt.lines[1].sku, std::nullopt);
}

std::string added(std::uint64_t id, std::int64_t amount, const std::string& name = "Livsmedel") {
    return "{\"event_id\":" + std::to_string(id) +
           ",\"event_type\":\"LINE_ADDED\",\"timestamp\":\"2026-03-05T10:00:00\",\"product_group_number\":1,"
           "\"product_group_name\":\"" +
           name + "\",\"amount_minor\":" + std::to_string(amount) + ",\"vat_rate\":0.12,\"is_service\":false}\n";
}

std::string removal(std::uint64_t id, std::int64_t target) {
    return "{\"event_id\":" + std::to_string(id) +
           ",\"event_type\":\"LINE_CORRECTED\",\"timestamp\":\"2026-03-05T10:00:00\",\"corrects_event_id\":" +
           std::to_string(target) + ",\"removed\":true}\n";
}

std::string new_amount(std::uint64_t id, std::int64_t target, std::int64_t amount) {
    return "{\"event_id\":" + std::to_string(id) +
           ",\"event_type\":\"LINE_CORRECTED\",\"timestamp\":\"2026-03-05T10:00:00\",\"corrects_event_id\":" +
           std::to_string(target) + ",\"removed\":false,\"new_amount_minor\":" + std::to_string(amount) + "}\n";
}

// Corrections act on the first line still on the receipt with their event
// id, in whatever order the ids come; stored layouts are passed over unless
// what parsing would make of them differs from what their head says.
TEST(till_recovery, corrections_and_layouts_of_the_open_receipt) {
    struct Case {
        const char* name;
        std::string journal;
        std::vector<Line> open;
    };
    const std::string layout_head = "{\"event_id\":9,\"event_type\":\"RECEIPT_LAYOUT\",\"timestamp\":\"2026-03-05T10:00:00\"";
    const Case cases[] = {
        {"ids out of order", added(5, 100) + added(3, 200) + added(4, 300) + removal(6, 3) + new_amount(7, 5, 150),
         {{5, "Livsmedel", 150, 0.12, 1, 1}, {4, "Livsmedel", 300, 0.12, 1, 1}}},
        {"a line removed before an id came out of order stays removed",
         added(4, 100) + added(5, 200) + removal(6, 4) + added(3, 300) + removal(7, 4) + removal(8, 5),
         {{3, "Livsmedel", 300, 0.12, 1, 1}}},
        {"one id twice: the first goes first",
         added(2, 100, "A") + added(2, 200, "B") + removal(3, 2) + new_amount(4, 2, 250),
         {{2, "B", 250, 0.12, 1, 1}}},
        {"one id twice, both removed", added(2, 100) + added(2, 200) + removal(3, 2) + removal(4, 2), {}},
        {"a removed line is not corrected again", added(1, 100) + added(2, 200) + removal(3, 1) + new_amount(4, 1, 50),
         {{2, "Livsmedel", 200, 0.12, 1, 1}}},
        {"no such line, or a negative id", added(1, 100) + removal(2, 8) + removal(3, -1) + new_amount(4, -1, 5),
         {{1, "Livsmedel", 100, 0.12, 1, 1}}},
        {"an amount below one öre changes nothing", added(1, 100) + new_amount(2, 1, 0),
         {{1, "Livsmedel", 100, 0.12, 1, 1}}},
        {"a layout, a layout torn in its head, and one with an odd name",
         added(1, 100) + layout_head + ",\"rows\":[{\"event_type\":\"LINE_ADDED\"}]}\n" +
             "{\"event_id\":10,\"event_type\":\"RECEIPT_LAY\n" +
             "{\"event_id\":11,\"event_type\":\"RECEIPT_LAYOUTS\",\"amount_minor\":5}\n",
         {{1, "Livsmedel", 100, 0.12, 1, 1}}},
        {"a layout head with a sale line's key after it is the sale line a parser reads",
         layout_head +
             ",\"event_type\":\"LINE_ADDED\",\"product_group_number\":1,\"amount_minor\":700,\"vat_rate\":0.12}\n",
         {{9, "Livsmedel", 700, 0.12, 1, 1}}},
        {"an escaped type name is read by parsing",
         "{\"event_id\":12,\"event_type\":\"LINE\\u005fADDED\",\"product_group_number\":1,\"amount_minor\":40}\n",
         {{12, "Livsmedel", 40, 0.12, 1, 1}}},
        {"white space before a line", "  \t" + added(1, 100) + " \t" + removal(2, 1) + "  " + added(3, 300),
         {{3, "Livsmedel", 300, 0.12, 1, 1}}},
    };
    for (const auto& c : cases) {
        TillDataDir data;
        data.remove_control_unit();
        data.write_journal(c.journal);
        const Till till = testing_support::make_till(data);
        EXPECT_EQ(lines_of(till), c.open) << c.name;
        EXPECT_EQ(till.receipts_count, 0u) << c.name;
    }
}

// Corrections before a payment are booked as the receipt was paid.
TEST(till_recovery, a_paid_receipt_books_its_corrected_lines) {
    TillDataDir data;
    data.remove_control_unit();
    data.write_journal(added(1, 1000) + added(2, 500) + added(3, 250) + removal(4, 2) + new_amount(5, 3, 300) +
                       "{\"event_id\":6,\"event_type\":\"PAYMENT\",\"timestamp\":\"2026-03-05T10:00:00\","
                       "\"method\":\"CASH\",\"amount_minor\":1300,\"receipt_number\":1}\n" +
                       added(7, 90));
    const Till till = testing_support::make_till(data);
    EXPECT_EQ(till.receipts_count, 1u);
    EXPECT_EQ(debits(till, 1), (std::vector<std::string>{"0.12:1300"}));
    EXPECT_EQ(lines_of(till), (std::vector<Line>{{7, "Livsmedel", 90, 0.12, 1, 1}}));
}

TEST(till_recovery, the_till_goes_on_numbering_after_the_restored_events) {
    TillDataDir data;
    data.write_journal_fixture("two_open_lines.ndjson");
    Till till = testing_support::make_till(data);
    EXPECT_EQ(till.journal.next_event_id(), 6u);
    EXPECT_EQ(till.journal.period_number(), 1);
}

}  // namespace
