#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/till.hpp"
#include "tests/support/sale_lines.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/till/make_till.hpp"
#include "tests/till/sale_support.hpp"

namespace {

using namespace tovarn;
using namespace testing_support::sale_keys;
using testing_support::error_of;
using testing_support::expect_sale_golden;
using testing_support::open_journal_question;
using testing_support::period_file;
using testing_support::press;
using testing_support::Shop;
using testing_support::TillDataDir;
using testing_support::type;
using till::Till;

constexpr std::string_view kTwoDecimals = R"({"amount_entry": {"decimal_places": 2}})";

std::vector<std::int64_t> amounts(const Till& till) {
    std::vector<std::int64_t> out;
    for (const auto& line : till.receipt.lines) out.push_back(line.amount_minor);
    return out;
}

product::Product product_with(std::string sku, std::int64_t price, double vat_rate) {
    product::Product p;
    p.sku = std::move(sku);
    p.product_group_number = 1;
    p.name = "Vara";
    p.sale_price_minor = price;
    p.vat_rate = vat_rate;
    return p;
}

TEST(till_sale, multiply_then_a_product_journals_quantity_and_unit_price) {
    Shop shop;
    ASSERT_EQ(error_of(type(shop.till, "3")), "");
    ASSERT_EQ(error_of(press(shop.till, kMultiply)), "");
    ASSERT_EQ(shop.till.pending_quantity, 3u);
    const auto sold = press(shop.till, kCoffee);
    ASSERT_EQ(error_of(sold), "");
    ASSERT_TRUE(*sold && (*sold)->journal_outcome);
    EXPECT_EQ((*sold)->journal_outcome->event_id, 1u);
    EXPECT_FALSE(shop.till.pending_quantity);
    ASSERT_EQ(shop.till.receipt.lines.size(), 1u);
    EXPECT_EQ(shop.till.receipt.lines[0].quantity, 3);
    EXPECT_EQ(shop.till.receipt.lines[0].amount_minor, 7500);
    EXPECT_EQ(shop.till.receipt.lines[0].event_id, 1u);
    const auto* shown = std::get_if<till::CustomerDisplayState::Line>(&shop.till.customer_display.value);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text, "Kaffe");
    EXPECT_EQ(shown->amount_minor, 7500);
    EXPECT_EQ(shown->quantity, 3u);
    expect_sale_golden(period_file(shop.data), "multiply_product.ndjson");
}

TEST(till_sale, a_single_unit_and_a_product_without_barcodes_leave_their_keys_out) {
    Shop shop;
    ASSERT_EQ(error_of(press(shop.till, kCoffee)), "");
    ASSERT_EQ(error_of(press(shop.till, kBun)), "");
    EXPECT_EQ(amounts(shop.till), (std::vector<std::int64_t>{2500, 1500}));
    expect_sale_golden(period_file(shop.data), "single_units.ndjson");
}

TEST(till_sale, a_scanned_product_is_sold) {
    Shop shop;
    ASSERT_EQ(error_of(shop.till.device_event("scanner", "7310000000011")), "");
    EXPECT_EQ(amounts(shop.till), (std::vector<std::int64_t>{2500}));
    EXPECT_EQ(shop.till.receipt.lines[0].sku, "1001");
}

TEST(till_sale, an_unknown_barcode_becomes_a_product_and_is_sold) {
    Shop shop(kTwoDecimals);
    ASSERT_EQ(error_of(shop.till.device_event("scanner", "7350000000099")), "");
    ASSERT_EQ(shop.till.unknown_barcode, "7350000000099");
    ASSERT_EQ(error_of(type(shop.till, "49,90")), "");
    ASSERT_EQ(error_of(press(shop.till, kFood)), "");
    EXPECT_EQ(shop.till.buffer, "");
    EXPECT_FALSE(shop.till.unknown_barcode);
    EXPECT_EQ(amounts(shop.till), (std::vector<std::int64_t>{4990}));
    const auto stored = shop.till.product_lookup->find_by_barcode("7350000000099");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->sku, "7350000000099");
    EXPECT_EQ((*stored)->name, "Livsmedel");
    EXPECT_EQ((*stored)->purchase_price_minor, 3838);
    expect_sale_golden(period_file(shop.data), "registered_product.ndjson");
}

TEST(till_sale, the_purchase_price_follows_the_group_margin) {
    struct Case {
        double margin;
        const char* price;
        std::int64_t purchase;
    };
    for (const Case c : {Case{30.0, "130", 100}, Case{100.0, "5", 2}, Case{100.0, "7", 4}}) {
        SCOPED_TRACE(c.price);
        Shop shop;
        shop.till.product_groups.at(1).margin_percent = c.margin;
        shop.till.buffer = c.price;
        ASSERT_TRUE(shop.till.register_product("555", 1));
        const auto stored = shop.till.product_lookup->find_by_sku("555");
        ASSERT_TRUE(stored && *stored);
        EXPECT_EQ((*stored)->purchase_price_minor, c.purchase);
        EXPECT_EQ((*stored)->margin_percent, c.margin);
    }
}

TEST(till_sale, an_open_amount_without_a_typed_amount_takes_the_default_price) {
    Shop shop;
    ASSERT_EQ(error_of(press(shop.till, kFood)), "");
    EXPECT_EQ(amounts(shop.till), (std::vector<std::int64_t>{1995}));
    EXPECT_EQ(error_of(press(shop.till, kService)),
              "Inget belopp inslaget, och varugrupp 2 (Tjänster) har inget förvalt pris");
    shop.till.buffer = "100";
    EXPECT_EQ(shop.till.register_line(7).error().message, "Okänd varugrupp 7");
    EXPECT_EQ(shop.till.buffer, "100");
}

TEST(till_sale, an_open_amount_on_a_service_group) {
    Shop shop;
    ASSERT_EQ(error_of(type(shop.till, "2")), "");
    ASSERT_EQ(error_of(press(shop.till, kMultiply)), "");
    ASSERT_EQ(error_of(type(shop.till, "35000")), "");
    ASSERT_EQ(error_of(press(shop.till, kService)), "");
    EXPECT_EQ(shop.till.buffer, "");
    EXPECT_FALSE(shop.till.pending_quantity);
    EXPECT_EQ(amounts(shop.till), (std::vector<std::int64_t>{70000}));
    expect_sale_golden(period_file(shop.data), "open_amount.ndjson");
}

// The receipt's own checks run before the journal: a line it would refuse is
// never written, so a restart cannot bring it back.
TEST(till_sale, a_line_the_receipt_refuses_is_not_journaled) {
    Shop shop;
    journal::JournalEvent identity;
    identity.event_type = journal::JournalEventType::ControlUnitIdentity;
    identity.data["success"] = false;
    identity.data["error"] = "no CleanCash websocket URL configured";
    ASSERT_TRUE(shop.till.journal.record(identity));
    const std::string before = period_file(shop.data);

    ASSERT_EQ(error_of(type(shop.till, "0")), "");
    EXPECT_EQ(error_of(press(shop.till, kFood)), "Amount must be positive, got 0");
    EXPECT_EQ(shop.till.buffer, "0");
    EXPECT_EQ(period_file(shop.data), before);
    EXPECT_TRUE(shop.till.receipt.lines.empty());
    EXPECT_TRUE(testing_support::make_till(shop.data).receipt.lines.empty());
}

TEST(till_sale, receipt_refusals_keep_the_quantity_and_the_file) {
    struct Case {
        const char* name;
        std::function<void(Till&)> setup;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a closed receipt",
         [](Till& till) {
             till.receipt.lines = {testing_support::sale_line("Vara", std::nullopt, 100, 1, 100)};
             till.receipt.closed = true;
         },
         "Cannot add a line to a closed receipt"},
        {"a total beyond 64 bits",
         [](Till& till) {
             till.receipt.lines = {testing_support::sale_line(
                 "Vara", std::nullopt, 1, 1, std::numeric_limits<std::int64_t>::max() - 1000)};
         },
         "Receipt total would exceed 9223372036854775807 minor units"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shop shop;
        c.setup(shop.till);
        shop.till.pending_quantity = 2;
        EXPECT_EQ(error_of(press(shop.till, kCoffee)), c.error);
        shop.till.buffer = "5000";
        EXPECT_EQ(shop.till.register_line(1).error().message, c.error);
        EXPECT_EQ(shop.till.pending_quantity, 2u);
        EXPECT_FALSE(std::filesystem::exists(shop.data.paths().journal_dir / journal::period_file_name(1)));
    }
}

TEST(till_sale, a_product_whose_vat_rate_is_not_a_number_is_refused) {
    Shop shop;
    shop.till.pending_quantity = 2;
    const auto refused = shop.till.sell_product(product_with("X1", 1000, std::nan("")));
    EXPECT_EQ(error_of(refused), "Varan kan inte säljas: vat_rate must be a non-negative number");
    EXPECT_EQ(shop.till.pending_quantity, 2u);
    EXPECT_FALSE(std::filesystem::exists(shop.data.paths().journal_dir / journal::period_file_name(1)));
    EXPECT_EQ(error_of(shop.till.sell_product(product_with("X2", 1000, 0.25))), "");
    EXPECT_EQ(amounts(shop.till), (std::vector<std::int64_t>{2000}));
    // A product migrated with its old 25-character barcode as SKU sells.
    EXPECT_EQ(error_of(shop.till.sell_product(product_with("7310865004703000000000001", 500, 0.25))), "");
    EXPECT_EQ(amounts(shop.till), (std::vector<std::int64_t>{2000, 500}));
}

TEST(till_sale, registering_a_product_refuses_bad_input) {
    struct Case {
        const char* name;
        std::string barcode;
        std::int32_t group;
        std::string buffer;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"unknown group", "555", 9, "100", "Okänd varugrupp 9"},
        {"no price", "555", 1, "", "Inget pris inslaget - slå priset innan du trycker på varugruppen"},
        {"price zero", "555", 1, "0", "Priset måste vara större än noll (fick 0)"},
        {"a barcode no article number can be", "55 5", 1, "100",
         "Varan kunde inte läggas upp: sku \"55 5\" may only contain letters, digits, '.', '_' and '-'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shop shop;
        shop.till.buffer = c.buffer;
        EXPECT_EQ(shop.till.register_product(c.barcode, c.group).error().message, c.error);
        EXPECT_FALSE(std::filesystem::exists(shop.data.paths().journal_dir / journal::period_file_name(1)));
    }
}

TEST(till_sale, a_register_that_refuses_the_product_keeps_the_barcode) {
    Shop shop(kTwoDecimals);
    shop.till.product_lookup = std::make_unique<product::NoProductLookup>();
    const std::string refusal = shop.till.product_lookup->create(product_with("1", 1, 0)).error().message;
    ASSERT_EQ(error_of(shop.till.device_event("scanner", "7350000000099")), "");
    ASSERT_EQ(error_of(type(shop.till, "49,90")), "");
    EXPECT_EQ(error_of(press(shop.till, kFood)), refusal);
    EXPECT_EQ(shop.till.unknown_barcode, "7350000000099");
    EXPECT_TRUE(shop.till.receipt.lines.empty());
    const std::string file = period_file(shop.data);
    EXPECT_NE(file.find(R"("event_type":"PRODUCT_CREATED")"), std::string::npos);
    EXPECT_EQ(file.find(R"("event_type":"LINE_ADDED")"), std::string::npos);
}

TEST(till_sale, a_journal_refusal_still_uses_up_the_quantity) {
    Shop shop;
    open_journal_question(shop.data, shop.till);
    shop.till.pending_quantity = 3;
    shop.till.buffer = "100";
    EXPECT_EQ(shop.till.register_line(1).error().message,
              "record() called while a previous event still needs a retry()/queue_decision() call");
    EXPECT_FALSE(shop.till.pending_quantity);
    EXPECT_TRUE(shop.till.receipt.lines.empty());
}

TEST(till_sale, a_failed_write_holds_the_sale_back) {
    Shop shop;
    ASSERT_EQ(error_of(type(shop.till, "2")), "");
    ASSERT_EQ(error_of(press(shop.till, kMultiply)), "");
    *shop.data.failing_journal_writes = 1;
    const auto held = press(shop.till, kCoffee);
    ASSERT_EQ(error_of(held), "");
    ASSERT_TRUE(*held && (*held)->journal_outcome);
    EXPECT_EQ((*held)->journal_outcome->outcome, journal::JournalOutcome::RetryDecisionNeeded);
    EXPECT_TRUE(shop.till.receipt.lines.empty());
    EXPECT_FALSE(shop.till.pending_quantity);
    ASSERT_TRUE(shop.till.pending_action);
    const auto* sale = std::get_if<till::PendingAction::SellProduct>(&shop.till.pending_action->value);
    ASSERT_NE(sale, nullptr);
    EXPECT_EQ(sale->product.sku, "1001");
    EXPECT_EQ(sale->quantity, 2);

    // What the journal decision runs once the line is written.
    const auto applied = shop.till.apply_sell_product(sale->product, sale->quantity, {7, {}});
    ASSERT_TRUE(applied);
    EXPECT_EQ(amounts(shop.till), (std::vector<std::int64_t>{5000}));
    EXPECT_EQ(shop.till.receipt.lines[0].event_id, 7u);
}

TEST(till_sale, a_failed_write_holds_an_open_amount_and_a_removal_back) {
    Shop shop;
    shop.till.buffer = "1250";
    *shop.data.failing_journal_writes = 1;
    ASSERT_TRUE(shop.till.register_line(1));
    const auto* line = std::get_if<till::PendingAction::RegisterLine>(&shop.till.pending_action->value);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->product_group_number, 1);
    EXPECT_EQ(line->amount_minor, 1250);
    EXPECT_EQ(line->quantity, 1);
    EXPECT_EQ(shop.till.buffer, "1250");
    ASSERT_TRUE(shop.till.journal.retry(true));
    shop.till.pending_action.reset();

    ASSERT_TRUE(shop.till.register_line(1));
    *shop.data.failing_journal_writes = 1;
    ASSERT_TRUE(shop.till.void_line());
    const auto* removal = std::get_if<till::PendingAction::RemoveLine>(&shop.till.pending_action->value);
    ASSERT_NE(removal, nullptr);
    EXPECT_EQ(removal->event_id, 2u);
    EXPECT_EQ(amounts(shop.till), (std::vector<std::int64_t>{1250}));
}

TEST(till_sale, scanner_sales_wait_for_open_questions) {
    struct Case {
        const char* name;
        std::function<void(Shop&)> setup;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"journal question", [](Shop& s) { open_journal_question(s.data, s.till); },
         "Svara Ja eller Nej på frågan först - streckkoden togs inte emot"},
        {"Z report printout", [](Shop& s) { s.till.pending_z_report_print = till::PendingZReportPrint{}; },
         "Z-rapportens utskrift väntar på Ja eller Nej - streckkoden togs inte emot"},
        {"control unit",
         [](Shop& s) { s.till.pending_control_unit_decision = till::PendingControlUnitDecision{}; },
         "Kontrollenheten väntar på Ja eller Nej - streckkoden togs inte emot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shop shop;
        c.setup(shop);
        EXPECT_EQ(error_of(shop.till.device_event("scanner", "7310000000011")), c.error);
        shop.till.buffer = "100";
        EXPECT_EQ(shop.till.register_product("555", 1).error().message, c.error);
        EXPECT_TRUE(shop.till.receipt.lines.empty());
    }
}

struct VoidCase {
    const char* name;
    std::function<void(Shop&)> setup;
    std::string typed;
    std::string error;
    std::vector<std::int64_t> left;
};

void run_void_cases(const std::vector<VoidCase>& cases) {
    for (const VoidCase& c : cases) {
        SCOPED_TRACE(c.name);
        Shop shop;
        for (const char* amount : {"100", "200", "300"}) {
            ASSERT_EQ(error_of(type(shop.till, amount)), "");
            ASSERT_EQ(error_of(press(shop.till, kFood)), "");
        }
        if (c.setup) c.setup(shop);
        ASSERT_EQ(error_of(type(shop.till, c.typed)), "");
        EXPECT_EQ(error_of(press(shop.till, kVoid)), c.error);
        EXPECT_EQ(amounts(shop.till), c.left);
        if (c.error.empty()) {
            EXPECT_EQ(shop.till.buffer, "");
        }
    }
}

TEST(till_sale, void_counts_lines_from_the_last) {
    const std::string three_only = "Det finns bara 3 rader på kvittot, kan inte backa rad 5 bakifrån";
    run_void_cases({
        {"an empty buffer removes the last line", nullptr, "", "", {100, 200}},
        {"2 removes the line before it", nullptr, "2", "", {100, 300}},
        {"3 removes the first", nullptr, "3", "", {200, 300}},
        {"5 on three lines", nullptr, "5", three_only, {100, 200, 300}},
        {"0", nullptr, "0", "Radnummer måste vara minst 1, fick 0", {100, 200, 300}},
        {"a selected line", [](Shop& s) { s.till.selected_line_event_id = 1; }, "", "", {200, 300}},
        {"a selected line that is gone",
         [](Shop& s) { s.till.selected_line_event_id = 9; },
         "",
         "Den markerade raden finns inte längre",
         {100, 200, 300}},
        {"a line without a journal reference",
         [](Shop& s) { s.till.receipt.lines[2].event_id.reset(); },
         "",
         "Raden saknar journalreferens och kan inte backas",
         {100, 200, 300}},
        {"after a payment has started",
         [](Shop& s) { ASSERT_TRUE(s.till.receipt.pay(receipt::PaymentMethod::Card, 50)); },
         "",
         "Kan inte backa en rad efter att betalning påbörjats - använd retur",
         {100, 200, 300}},
        {"while a journal question is open",
         [](Shop& s) { open_journal_question(s.data, s.till); },
         "",
         "Svara Ja eller Nej på frågan först",
         {100, 200, 300}},
    });
}

TEST(till_sale, void_on_an_empty_receipt) {
    Shop shop;
    EXPECT_EQ(error_of(press(shop.till, kVoid)), "Inga rader att backa");
}

TEST(till_sale, a_voided_line_is_journaled_and_stays_voided_after_a_restart) {
    Shop shop;
    ASSERT_EQ(error_of(press(shop.till, kCoffee)), "");
    ASSERT_EQ(error_of(press(shop.till, kBun)), "");
    ASSERT_EQ(error_of(type(shop.till, "2")), "");
    ASSERT_EQ(error_of(press(shop.till, kVoid)), "");
    EXPECT_EQ(amounts(shop.till), (std::vector<std::int64_t>{1500}));
    expect_sale_golden(period_file(shop.data), "void.ndjson");
    EXPECT_EQ(amounts(testing_support::make_till(shop.data)), (std::vector<std::int64_t>{1500}));
}

TEST(till_sale, every_golden_line_begins_with_id_type_and_time) {
    const auto folder = std::filesystem::path(VEXO_SOURCE_DIR) / "tests" / "till" / "golden" / "sale";
    int lines = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".ndjson") continue;
        const std::string text = testing_support::TempDir::read(entry.path());
        ASSERT_FALSE(text.empty()) << entry.path();
        EXPECT_EQ(text.back(), '\n') << entry.path();
        std::size_t begin = 0;
        while (begin < text.size()) {
            const auto end = text.find('\n', begin);
            const auto line = nlohmann::ordered_json::parse(text.substr(begin, end - begin));
            std::vector<std::string> keys;
            for (auto it = line.begin(); it != line.end() && keys.size() < 3; ++it) keys.push_back(it.key());
            EXPECT_EQ(keys, (std::vector<std::string>{"event_id", "event_type", "timestamp"}))
                << entry.path();
            begin = end + 1;
            ++lines;
        }
    }
    EXPECT_GT(lines, 0);
}

}  // namespace
