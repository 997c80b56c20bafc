#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/receipt_layout.hpp"
#include "src/till.hpp"
#include "tests/till/control_unit_fakes.hpp"
#include "tests/till/make_till.hpp"
#include "tests/till/payment_flow.hpp"
#include "tests/till/sale_support.hpp"

// A shop's day for the report tests: a till built from its data directory
// with a chart of accounts, a Z number of our choosing, a report printer that
// works or fails, a scripted card terminal and a control unit that registers
// every sale.
namespace testing_support {

struct DayOptions {
    std::int64_t next_z = 12;
    bool bookkeeping = true;
    std::string series = "Z";
    std::string register_designation = "Kassa 1";
    bool carry_over = false;
};

struct ReportDay {
    explicit ReportDay(DayOptions options = {});

    // A cash sale of `amount` on the food group, left waiting for its hand-out.
    void sell(std::string_view amount);
    // The event types of one period's file.
    std::vector<std::string> types(std::int64_t period) { return journal_types(data, period); }

    DayOptions options;
    TillDataDir data;
    tovarn::till::Till till;
    std::shared_ptr<bool> printer_works = std::make_shared<bool>(true);
    // Every layout the report printer was given, printed or not.
    std::shared_ptr<std::vector<tovarn::receipt_layout::ReceiptLayout>> printed =
        std::make_shared<std::vector<tovarn::receipt_layout::ReceiptLayout>>();
    ScriptedCardProcessor* terminal = nullptr;  // owned by the till
    std::shared_ptr<ScriptedCardProcessor::Calls> calls;
};

// A terminal report with one issuer and two print lines.
tovarn::card_payment::TerminalReport sample_terminal_report();

// The stored counters: next Z number and grand total of sales, as sqlite3 reads counters.db.
std::string stored_counters(TillDataDir& data);

// The outcome's result; fails the test when there is none.
const tovarn::till::TillResult& result_of(const tovarn::till::Outcome& outcome);

}  // namespace testing_support
