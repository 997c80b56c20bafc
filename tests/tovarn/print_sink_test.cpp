#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "src/receipt_layout/kvitto.hpp"
#include "src/receipt_sink.hpp"
#include "tests/support/sale_lines.hpp"

namespace {

using tovarn::printer_http_sink::ImagePrintResult;
using tovarn::receipt_layout::ReceiptLayout;
using tovarn::receipt_layout::TextRow;
using tovarn::receipt_sink::PrintSink;
using tovarn::receipt_sink::render_receipt_layout_as_text;

constexpr const char* kAttemptError =
    "attempt() called while a previous render still needs a retry()/buffer_decision() call";
constexpr const char* kRetryError = "retry() called with no attempt awaiting a retry decision";
constexpr const char* kBufferError = "buffer_decision() called with no attempt awaiting a buffer decision";

ReceiptLayout report(const std::string& title) {
    TextRow row;
    row.columns = {title};
    return ReceiptLayout{"flexible", {row}, 0, {}};
}

// Printers that answer as told and remember what they were given.
struct Printers {
    bool succeed = false;
    std::vector<ReceiptLayout> layouts;
    std::vector<std::string> texts;

    PrintSink sink(bool with_layout_printer) {
        PrintSink sink([this](std::string_view text) {
            texts.emplace_back(text);
            return succeed;
        });
        if (with_layout_printer) {
            sink.set_layout_printer([this](const ReceiptLayout& layout) {
                layouts.push_back(layout);
                return succeed;
            });
        }
        return sink;
    }
};

ImagePrintResult code(const auto& outcome) {
    EXPECT_TRUE(outcome) << outcome.error().message;
    return outcome ? outcome->result : ImagePrintResult::HardStop;
}

TEST(print_sink, an_attempt_that_prints_keeps_nothing) {
    Printers p;
    p.succeed = true;
    PrintSink sink = p.sink(true);
    auto done = sink.attempt(report("X-DAGRAPPORT"), true);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->result, ImagePrintResult::Ok);
    EXPECT_EQ(done->text, "X-DAGRAPPORT\n");
    EXPECT_FALSE(sink.has_pending());
    ASSERT_EQ(p.layouts.size(), 1u);
    EXPECT_EQ(p.layouts[0], report("X-DAGRAPPORT"));
    EXPECT_TRUE(p.texts.empty());
}

TEST(print_sink, the_protocol_row_by_row) {
    Printers p;
    PrintSink sink = p.sink(true);

    // idle, print fails: pending.
    auto failed = sink.attempt(report("Z-DAGRAPPORT"), true);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->result, ImagePrintResult::RetryNeeded);
    EXPECT_EQ(failed->text, "Z-DAGRAPPORT\n");
    EXPECT_TRUE(sink.has_pending());
    EXPECT_FALSE(sink.awaiting_buffer_decision());

    // awaiting retry, print again, fails again: nothing changes.
    auto again = sink.retry(true);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->result, ImagePrintResult::RetryNeeded);
    EXPECT_EQ(again->text, "Z-DAGRAPPORT\n");
    EXPECT_TRUE(sink.has_pending());

    // awaiting retry, print again, prints: the pending layout was sent, idle.
    p.succeed = true;
    EXPECT_EQ(code(sink.retry(true)), ImagePrintResult::Ok);
    EXPECT_FALSE(sink.has_pending());
    ASSERT_EQ(p.layouts.size(), 3u);
    EXPECT_EQ(p.layouts[2], report("Z-DAGRAPPORT"));
    EXPECT_TRUE(p.texts.empty());

    // awaiting retry, give up, buffering allowed: asks for a buffer decision.
    p.succeed = false;
    EXPECT_EQ(code(sink.attempt(report("A"), true)), ImagePrintResult::RetryNeeded);
    EXPECT_EQ(code(sink.retry(false)), ImagePrintResult::BufferDecisionNeeded);
    EXPECT_TRUE(sink.awaiting_buffer_decision());
    EXPECT_TRUE(sink.has_pending());
    // awaiting buffer, keep: kept, idle.
    auto kept = sink.buffer_decision(true);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->result, ImagePrintResult::Buffered);
    EXPECT_EQ(kept->text, "A\n");
    EXPECT_EQ(sink.buffer(), std::vector<std::string>{"A\n"});
    EXPECT_FALSE(sink.has_pending());
    EXPECT_FALSE(sink.awaiting_buffer_decision());

    // awaiting buffer, drop: dropped, idle.
    EXPECT_EQ(code(sink.attempt(report("B"), true)), ImagePrintResult::RetryNeeded);
    EXPECT_EQ(code(sink.retry(false)), ImagePrintResult::BufferDecisionNeeded);
    auto dropped = sink.buffer_decision(false);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->result, ImagePrintResult::Abandoned);
    EXPECT_EQ(dropped->text, "B\n");
    EXPECT_EQ(sink.buffer().size(), 1u);
    EXPECT_FALSE(sink.has_pending());

    // awaiting retry, give up, buffering not allowed: dropped at once, and the
    // next attempt may be buffered again.
    EXPECT_EQ(code(sink.attempt(report("C"), false)), ImagePrintResult::RetryNeeded);
    auto abandoned = sink.retry(false);
    ASSERT_TRUE(abandoned);
    EXPECT_EQ(abandoned->result, ImagePrintResult::AbandonedNoBuffer);
    EXPECT_EQ(abandoned->text, "C\n");
    EXPECT_FALSE(sink.has_pending());
    EXPECT_EQ(code(sink.attempt(report("D"), true)), ImagePrintResult::RetryNeeded);
    EXPECT_EQ(code(sink.retry(false)), ImagePrintResult::BufferDecisionNeeded);
}

TEST(print_sink, calls_in_the_wrong_state_change_nothing_and_print_nothing) {
    Printers p;
    PrintSink sink = p.sink(true);

    // idle
    auto r = sink.retry(true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kRetryError);
    auto b = sink.buffer_decision(true);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message, kBufferError);
    EXPECT_TRUE(p.layouts.empty());

    // awaiting a retry decision
    ASSERT_EQ(code(sink.attempt(report("A"), true)), ImagePrintResult::RetryNeeded);
    auto a = sink.attempt(report("B"), true);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().message, kAttemptError);
    b = sink.buffer_decision(true);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message, kBufferError);
    EXPECT_EQ(p.layouts.size(), 1u);
    EXPECT_TRUE(sink.buffer().empty());

    // awaiting a buffer decision
    ASSERT_EQ(code(sink.retry(false)), ImagePrintResult::BufferDecisionNeeded);
    a = sink.attempt(report("B"), true);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().message, kAttemptError);
    r = sink.retry(true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kRetryError);
    EXPECT_EQ(p.layouts.size(), 1u);

    // Still the first printout that waits.
    auto kept = sink.buffer_decision(true);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->text, "A\n");
}

TEST(print_sink, the_buffer_keeps_ten_and_the_eleventh_is_a_hard_stop) {
    Printers p;
    PrintSink sink = p.sink(true);
    for (int i = 1; i <= 11; ++i) {
        ASSERT_EQ(code(sink.attempt(report("R" + std::to_string(i)), true)), ImagePrintResult::RetryNeeded);
        ASSERT_EQ(code(sink.retry(false)), ImagePrintResult::BufferDecisionNeeded);
        auto kept = sink.buffer_decision(true);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->result, i <= 10 ? ImagePrintResult::Buffered : ImagePrintResult::HardStop) << i;
        EXPECT_EQ(kept->text, "R" + std::to_string(i) + "\n");
        EXPECT_FALSE(sink.has_pending());
    }
    ASSERT_EQ(sink.buffer().size(), 10u);
    EXPECT_EQ(sink.buffer().back(), "R10\n");
}

TEST(print_sink, without_a_layout_printer_the_text_is_printed_and_retried) {
    Printers p;
    PrintSink sink = p.sink(false);
    ASSERT_EQ(code(sink.attempt(report("JOURNAL"), true)), ImagePrintResult::RetryNeeded);
    p.succeed = true;
    ASSERT_EQ(code(sink.retry(true)), ImagePrintResult::Ok);
    EXPECT_EQ(p.texts, (std::vector<std::string>{"JOURNAL\n", "JOURNAL\n"}));
    EXPECT_TRUE(p.layouts.empty());
}

TEST(print_sink, a_new_sink_prints_to_standard_output) {
    PrintSink sink;
    testing::internal::CaptureStdout();
    auto done = sink.attempt(report("X-DAGRAPPORT"), true);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->result, ImagePrintResult::Ok);
    EXPECT_EQ(out, "X-DAGRAPPORT\n\n");
    EXPECT_FALSE(sink.has_pending());
}

TEST(print_sink, print_receipt_writes_the_numbered_receipt_on_standard_output) {
    tovarn::receipt::Receipt receipt;
    receipt.lines = {testing_support::sale_line("Kaffe", "1001", 2500, 1, 2500, 0.12)};
    tovarn::company_info::CompanyInfo company;
    company.organization = {"Kaffebaren AB", "556677-8899", ""};
    tovarn::till::CashPaymentResult payment;
    payment.amount_minor = 2500;
    payment.receipt_number = 57;

    testing::internal::CaptureStdout();
    tovarn::receipt_sink::print_receipt(receipt, payment, company);
    const std::string out = testing::internal::GetCapturedStdout();
    const ReceiptLayout layout =
        tovarn::receipt_layout::kvitto::build_receipt_layout(receipt, payment, company);
    EXPECT_EQ(out, "--- Kvitto 000057 ---\n" + render_receipt_layout_as_text(layout, 35) + "\n");
}

}  // namespace
