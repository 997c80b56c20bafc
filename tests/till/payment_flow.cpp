#include "tests/till/payment_flow.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "src/journal.hpp"
#include "tests/till/sale_support.hpp"

namespace testing_support {

using namespace tovarn;

std::vector<nlohmann::json> journal_events(TillDataDir& data, std::int64_t period) {
    std::vector<nlohmann::json> events;
    std::istringstream lines(period_file(data, period));
    for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
    return events;
}

std::vector<std::string> journal_types(TillDataDir& data, std::int64_t period) {
    std::vector<std::string> types;
    for (const auto& event : journal_events(data, period)) types.push_back(event.at("event_type"));
    return types;
}

namespace {

// What the restart check compares of a sale line.
std::vector<std::pair<std::uint64_t, std::int64_t>> unpaid_lines(const till::Till& till) {
    std::vector<std::pair<std::uint64_t, std::int64_t>> lines;
    if (!till.receipt.payments.empty()) return lines;
    for (const auto& line : till.receipt.lines)
        lines.emplace_back(line.event_id.value_or(0), line.amount_minor);
    return lines;
}

}  // namespace

void expect_restart_agrees(TillDataDir& data, const till::Till& live) {
    const till::Till restarted = make_till(data);
    EXPECT_EQ(restarted.receipts_count, live.receipts_count);
    EXPECT_EQ(restarted.payments_by_method, live.payments_by_method);
    EXPECT_EQ(unpaid_lines(restarted), unpaid_lines(live));
}

OpenReceipt::OpenReceipt()
    : till((data.write_journal(test_file("fixtures/control_unit/two_rates.ndjson")), make_till(data))) {}

std::vector<std::string> after_open_lines(const std::vector<std::string>& more) {
    std::vector<std::string> types = {"LINE_ADDED", "LINE_ADDED"};
    types.insert(types.end(), more.begin(), more.end());
    return types;
}

std::string message_of(const till::Outcome& outcome) {
    if (!outcome) return outcome.error().message;
    return *outcome && (*outcome)->message ? *(*outcome)->message : "";
}

std::int64_t next_receipt_number(till::Till& till) {
    const auto next = till.counters.next_receipt_number();
    return next ? *next : -1;
}

const std::vector<HeldActionAnswer>& held_action_answers() {
    static const std::vector<HeldActionAnswer> answers = {
        {"yes", {till::code::kYes}, true},
        {"no, no", {till::code::kNo, till::code::kNo}, false},
    };
    return answers;
}

}  // namespace testing_support
