#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/journal.hpp"
#include "src/receipt_copy.hpp"
#include "tests/support/sale_lines.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/till/make_till.hpp"

namespace {

using testing_support::copies_fixture;
using tovarn::receipt::ReceiptLine;
using tovarn::receipt_copy::find_original;
using tovarn::receipt_copy::OriginalReceipt;

// Groups 1 (Livsmedel, 12 %) and 3 (Böcker, 6 %); no other.
std::optional<std::pair<double, std::string>> groups(std::uint32_t number) {
    if (number == 1) return std::pair(0.12, std::string("Livsmedel"));
    if (number == 3) return std::pair(0.06, std::string("Böcker"));
    return std::nullopt;
}

// A journal folder with the given period files.
struct Journal {
    explicit Journal(const std::map<std::int64_t, std::string>& periods) {
        for (const auto& [period, text] : periods) dir.write(tovarn::journal::period_file_name(period), text);
    }
    std::optional<OriginalReceipt> find(std::int64_t receipt_number, std::int64_t open_period) const {
        return find_original(dir.path(), open_period, receipt_number, groups);
    }
    testing_support::TempDir dir;
};

ReceiptLine line(std::string name, std::int32_t group, std::int64_t amount, double vat, std::int32_t quantity,
                 std::int64_t unit, std::optional<std::uint64_t> event_id) {
    ReceiptLine l = testing_support::sale_line(std::move(name), std::nullopt, unit, quantity, amount, vat, event_id);
    l.product_group_number = group;
    return l;
}

std::string document_title(const OriginalReceipt& found) {
    if (!found.layout || found.layout->rows.size() < 2) return "";
    return std::get<tovarn::receipt_layout::TextRow>(found.layout->rows[1]).columns.at(0);
}

TEST(find_original, receipt_12_of_period_3_while_period_5_is_open) {
    const std::string others = copies_fixture("other_receipts.ndjson");
    // Period 4 is missing and period 2 cannot be read: both are passed over.
    Journal journal({{1, others}, {3, copies_fixture("receipt_12.ndjson")}, {5, others}});
    std::filesystem::create_directories(journal.dir.path() / tovarn::journal::period_file_name(2));

    const auto found = journal.find(12, 5);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->receipt_number, 12);
    EXPECT_FALSE(found->copy_made);
    ReceiptLine coffee = line("Kaffe", 1, 5000, 0.12, 2, 2500, 5);
    coffee.sku = "1001";
    const std::vector<ReceiptLine> expected = {
        coffee,
        line("Böcker", 3, 4900, 0.06, 1, 4900, 6),  // name and rate from the group
        line("", 77, 999, 0.25, 1, 999, 7),         // a group nobody knows
    };
    EXPECT_EQ(found->receipt.lines, expected);
    EXPECT_TRUE(found->receipt.payments.empty());
    EXPECT_FALSE(found->receipt.closed);
    ASSERT_TRUE(found->layout);
    EXPECT_EQ(found->layout->document_number, 12);
    EXPECT_EQ(document_title(*found), "Kvitto nr 12");

    // Only the open period and those before it are read.
    EXPECT_FALSE(journal.find(12, 2));
    EXPECT_FALSE(journal.find(14, 5));
}

TEST(find_original, the_receipt_as_each_fixture_leaves_it) {
    struct Case {
        const char* name;
        std::map<std::int64_t, std::string> periods;
        std::int64_t receipt_number;
        std::optional<std::vector<ReceiptLine>> lines;  // none: not found
        std::string title;                              // of the layout; "" for none
        bool copy_made = false;
    };
    const ReceiptLine bun = line("Bulle", 1, 1000, 0.12, 1, 1000, 1);
    const ReceiptLine cake = line("Kaka", 1, 2000, 0.12, 1, 2000, 4);
    const std::vector<Case> cases = {
        {"a removed line is gone, a corrected one has its new amount", {{1, copies_fixture("removed_line.ndjson")}}, 12,
         std::vector{line("Bulle", 1, 800, 0.12, 1, 800, 1)}, "Kvitto nr 12"},
        {"the same with CR LF line ends", {{1, copies_fixture("crlf.ndjson")}}, 12,
         std::vector{line("Bulle", 1, 800, 0.12, 1, 800, 1)}, "Kvitto nr 12"},
        {"a failed then a retried registration", {{1, copies_fixture("retried_verification.ndjson")}}, 12,
         std::vector{bun}, "Kvitto nr 12"},
        {"a registration that only failed", {{1, copies_fixture("failed_verification.ndjson")}}, 12, std::nullopt, ""},
        {"its lines went to the next receipt", {{1, copies_fixture("failed_verification.ndjson")}}, 13,
         std::vector{bun, cake}, ""},
        {"a card charge booked without the unit has no copy", {{1, copies_fixture("unvoided_charge.ndjson")}}, 12,
         std::nullopt, ""},
        {"nor are its lines the next receipt's", {{1, copies_fixture("unvoided_charge.ndjson")}}, 13,
         std::vector{line("Kaka", 1, 2000, 0.12, 1, 2000, 5)}, ""},
        {"a refused copy leaves the one allowed", {{1, copies_fixture("copy_refused.ndjson")}}, 12, std::vector{bun},
         "Kvitto nr 12"},
        {"a copy made in a later period", {{1, copies_fixture("copy_refused.ndjson")}, {2, copies_fixture("copy_made.ndjson")}}, 12,
         std::vector{bun}, "Kvitto nr 12", true},
        {"a copy journaled before the receipt is no copy of it",
         {{1, copies_fixture("copy_made.ndjson")}, {2, copies_fixture("copy_refused.ndjson")}}, 12, std::vector{bun},
         "Kvitto nr 12"},
        {"no layout: the next receipt's is not taken", {{1, copies_fixture("no_layout.ndjson")}}, 12, std::vector{bun}, ""},
        {"a layout that does not read is none, the next one is not waited for", {{1, copies_fixture("bad_layout.ndjson")}},
         12, std::vector{bun}, ""},
        {"a later match replaces an earlier one",
         {{3, copies_fixture("receipt_12.ndjson")}, {5, copies_fixture("retried_verification.ndjson")}}, 12, std::vector{bun},
         "Kvitto nr 12"},
        {"a bad byte costs its line and a torn last line only itself", {{1, copies_fixture("torn.ndjson")}}, 12,
         std::vector{line("Bulle", 1, 1000, 0.12, 1, 1000, 1)}, "Kvitto nr 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Journal journal(c.periods);
        const auto found = journal.find(c.receipt_number, 5);
        ASSERT_EQ(found.has_value(), c.lines.has_value());
        if (!found) continue;
        EXPECT_EQ(found->receipt.lines, *c.lines);
        EXPECT_EQ(document_title(*found), c.title);
        EXPECT_EQ(found->copy_made, c.copy_made);
    }
}

TEST(find_original, values_of_the_wrong_kind_take_their_defaults) {
    const Journal journal({{1, copies_fixture("wrong_types.ndjson")}});
    const auto found = journal.find(12, 1);
    ASSERT_TRUE(found);
    // Group and quantity beyond 32 bits are not cut to 1: they read as missing.
    ReceiptLine defaults = line("", 0, 0, 0.25, 1, 0, 2);
    ReceiptLine weighed = line("Livsmedel", 1, 700, 0.0, -2, 700, std::nullopt);
    weighed.weight_milli = 250;
    EXPECT_EQ(found->receipt.lines, (std::vector{defaults, weighed}));
    EXPECT_EQ(document_title(*found), "Kvitto nr 12");
}

TEST(find_original, an_open_period_below_1_reads_period_1) {
    const Journal journal({{1, copies_fixture("retried_verification.ndjson")}});
    for (const std::int64_t open : {0, -3, 1}) {
        SCOPED_TRACE(open);
        EXPECT_TRUE(journal.find(12, open));
    }
    const Journal empty({});
    EXPECT_FALSE(empty.find(12, 3));
}

// How a receipt number may stand in a line. The files are passed over
// without being replayed when they cannot hold the number, so every way
// JSON allows to write it must still be found, and near misses must not be.
TEST(find_original, every_json_spelling_of_the_number_is_found) {
    const auto sale = [](const std::string& payment, const std::string& verification) {
        return R"({"event_id":1,"event_type":"LINE_ADDED","amount_minor":100,"product_group_number":1})"
               "\n"
               R"({"event_id":2,"event_type":"PAYMENT",)" +
               payment +
               "}\n"
               R"({"event_id":3,"event_type":"CONTROL_UNIT_VERIFICATION","success":true,)" +
               verification + "}\n";
    };
    struct Case {
        std::string payment;
        std::string verification;
        std::int64_t wanted;
        bool found;
    };
    const std::vector<Case> cases = {
        {R"("receipt_number":12)", R"("receipt_number":12)", 12, true},
        {R"("receipt_number" :	12 )", R"("receipt_number":  12)", 12, true},
        {R"("receipt\u005fnumber":12)", R"("rec\u0065ipt_number":12)", 12, true},
        {R"("receipt_number":-0)", R"("receipt_number":0)", 0, true},
        {R"("receipt_number":-12)", R"("receipt_number":-12)", -12, true},
        {R"("receipt_number":120)", R"("receipt_number":120)", 12, false},
        {R"("receipt_number":112)", R"("receipt_number":112)", 12, false},
        {R"("receipt_number":12.0)", R"("receipt_number":12.0)", 12, false},
        {R"("receipt_number":1.2e1)", R"("receipt_number":1.2e1)", 12, false},
        {R"("receipt_number":"12")", R"("receipt_number":"12")", 12, false},
        {R"("receipt_number":12)", R"("receipt_number":13)", 12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payment + " / " + c.verification);
        const Journal journal({{1, sale(c.payment, c.verification)}});
        const auto found = journal.find(c.wanted, 1);
        EXPECT_EQ(found.has_value(), c.found);
        if (found) {
            EXPECT_EQ(found->receipt.line_total(), 100);
        }
    }
}

}  // namespace

