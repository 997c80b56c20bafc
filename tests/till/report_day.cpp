#include "tests/till/report_day.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "src/chart_of_accounts.hpp"
#include "src/counter_store.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/till/payment_flow.hpp"

namespace testing_support {

using namespace tovarn;

namespace {

// Writes what the options say into the data directory before the till reads it.
TillDataDir& prepared(TillDataDir& data, const DayOptions& options) {
    auto company = nlohmann::json::parse(TempDir::read(data.paths().company_info_path));
    company["posId"] = options.register_designation;
    data.write_config("company_info.json", company.dump(2));
    auto chart = chart_of_accounts::ChartOfAccounts::bas_default();
    chart.enabled = options.bookkeeping;
    chart.series = options.series;
    data.write_config("chart_of_accounts.json", chart.to_json().dump(2));
    data.write_config("logic_settings.json",
                      nlohmann::json{{"change_fund", {{"carry_over", options.carry_over}}}}.dump());
    auto counters = counter_store::CounterStore::open(data.paths().counters_db_path);
    EXPECT_TRUE(counters);
    const auto set = counters->connection().exec("UPDATE till_counters SET next_z_report_number = " +
                                                 std::to_string(options.next_z) + " WHERE id = 1");
    EXPECT_TRUE(set) << set.error().message;
    return data;
}

}  // namespace

ReportDay::ReportDay(DayOptions options_)
    : options(std::move(options_)), till(make_till(prepared(data, options))) {
    set_up_shop(till);
    (void)install_verifier(till);
    till.print_sink.set_layout_printer([works = printer_works, printed = printed](const auto& layout) {
        printed->push_back(layout);
        return *works;
    });
    auto scripted = std::make_unique<ScriptedCardProcessor>();
    terminal = scripted.get();
    calls = scripted->calls;
    till.card_processor = std::move(scripted);
}

void ReportDay::sell(std::string_view amount) {
    ASSERT_EQ(error_of(type(till, amount)), "");
    ASSERT_EQ(error_of(press(till, sale_keys::kFood)), "");
    ASSERT_EQ(error_of(press(till, till::code::kCash)), "");
    ASSERT_TRUE(till.pending_receipt_print) << "the sale was not paid";
}

card_payment::TerminalReport sample_terminal_report() {
    card_payment::TerminalReport report;
    report.print_lines = {"TERMINALRAPPORT", "SUMMA 25,00"};
    report.site = "Butik 1";
    report.session = "0042";
    report.terminal_timestamp = "2026-03-05T14:07:00";
    report.issuers = {{"VISA", 3, 7500, 0, 0}};
    report.info = "Avstämd";
    return report;
}

std::string stored_counters(TillDataDir& data) {
    const std::string command = "sqlite3 '" + data.paths().counters_db_path.string() +
                                "' 'SELECT next_z_report_number, grand_total_sales_minor FROM till_counters'";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        EXPECT_EQ(::pclose(pipe), 0) << command;
    }
    return out;
}

const till::TillResult& result_of(const till::Outcome& outcome) {
    static const till::TillResult none;
    if (!outcome) {
        ADD_FAILURE() << "refused: " << outcome.error().message;
        return none;
    }
    if (!*outcome) {
        ADD_FAILURE() << "no result";
        return none;
    }
    return **outcome;
}

}  // namespace testing_support
