#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/receipt_layout_json.hpp"
#include "src/receipt_sink.hpp"
#include "src/till_printing.hpp"
#include "tests/support/http_test_server.hpp"

namespace {

using testing_support::HttpTestServer;
using testing_support::ReceivedRequest;
using testing_support::ScriptedAnswer;
using tovarn::printer_http_sink::ImagePrintResult;
using tovarn::receipt_layout::ReceiptLayout;
using tovarn::receipt_layout::TextRow;
using tovarn::receipt_sink::PrintSink;

ReceiptLayout report() {
    TextRow row;
    row.columns = {"X-DAGRAPPORT"};
    return ReceiptLayout{"flexible", {row}, 0, {}};
}

std::vector<std::string> targets(const HttpTestServer& server) {
    std::vector<std::string> out;
    for (const ReceivedRequest& r : server.requests()) out.push_back(r.target);
    return out;
}

// The print sink's layout printer against a service that does not print:
// connection refused, or an error status.
TEST(till_printing, each_failed_attempt_logs_one_line_and_sends_no_feed_or_cut) {
    HttpTestServer server;
    server.answer(ScriptedAnswer{503});
    const std::string refused = "http://127.0.0.1:" + std::to_string(testing_support::unused_loopback_port());
    for (const std::string& base : {refused, server.base_url()}) {
        PrintSink sink;
        sink.set_layout_printer(tovarn::till::layout_printer_via_http(base));
        const std::string line = "[Print] rapporten kunde inte skrivas ut (" + base + "): RetryNeeded\n";

        testing::internal::CaptureStderr();
        auto first = sink.attempt(report(), false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->result, ImagePrintResult::RetryNeeded);

        testing::internal::CaptureStderr();
        auto again = sink.retry(true);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->result, ImagePrintResult::RetryNeeded);
    }
    EXPECT_EQ(targets(server), (std::vector<std::string>{"/print_layout", "/print_layout"}));
}

TEST(till_printing, a_printed_report_is_fed_and_cut) {
    HttpTestServer server;
    server.answer(ScriptedAnswer{200});
    PrintSink sink;
    sink.set_layout_printer(tovarn::till::layout_printer_via_http(server.base_url()));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    auto done = sink.attempt(report(), true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->result, ImagePrintResult::Ok);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/print_layout");
    EXPECT_EQ(seen[0].body, tovarn::receipt_layout::to_json_text(report()));
    EXPECT_EQ(seen[1].target, "/feed_cut");
    EXPECT_EQ(seen[1].body, R"({"feed":3,"cut":true})");
}

TEST(till_printing, a_failed_feed_or_cut_is_logged_and_the_report_counts_as_printed) {
    HttpTestServer server;
    server.answer_with(
        [](const ReceivedRequest& r) { return ScriptedAnswer{r.target == "/feed_cut" ? 500 : 200}; });
    PrintSink sink;
    sink.set_layout_printer(tovarn::till::layout_printer_via_http(server.base_url()));
    testing::internal::CaptureStderr();
    auto done = sink.attempt(report(), false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Print] matning/klipp misslyckades efter rapporten (" + server.base_url() + ")\n");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->result, ImagePrintResult::Ok);
    EXPECT_FALSE(sink.has_pending());
    EXPECT_EQ(targets(server), (std::vector<std::string>{"/print_layout", "/feed_cut"}));
}

TEST(till_printing, send_layout_via_http_sends_the_layout_only) {
    HttpTestServer server;
    server.answer(ScriptedAnswer{200});
    testing::internal::CaptureStderr();
    {
        // Dropped before the next send: the test server serves one connection at a time.
        auto sent = tovarn::till::send_layout_via_http(report(), server.base_url(), false);
        EXPECT_EQ(sent.result, ImagePrintResult::Ok);
        EXPECT_FALSE(sent.sink.pending());
    }

    server.answer(ScriptedAnswer{500});
    auto failed = tovarn::till::send_layout_via_http(report(), server.base_url(), false);
    EXPECT_EQ(failed.result, ImagePrintResult::RetryNeeded);
    ASSERT_TRUE(failed.sink.pending());
    EXPECT_EQ(*failed.sink.pending(), report());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(targets(server), (std::vector<std::string>{"/print_layout", "/print_layout"}));
}

TEST(till_printing, journal_data_of_a_layout) {
    const auto data = tovarn::till::receipt_layout_to_journal_data(report());
    ASSERT_TRUE(data.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : data.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"receipt_width", "rows", "document_number"}));
    EXPECT_EQ(data["receipt_width"], "flexible");
    EXPECT_TRUE(data["document_number"].is_number_integer());
    EXPECT_EQ(data["document_number"], 0);
    EXPECT_EQ(data["rows"], tovarn::receipt_layout::to_json_value(report())["rows"]);

    ReceiptLayout receipt = report();
    receipt.document_number = 57;
    receipt.footer = {"Tack för besöket!"};
    const auto with_footer = tovarn::till::receipt_layout_to_journal_data(receipt);
    EXPECT_EQ(with_footer["document_number"], 57);
    EXPECT_EQ(with_footer["footer"], nlohmann::ordered_json::array({"Tack för besöket!"}));
    // The journal reads it back into the same layout.
    auto reread = tovarn::receipt_layout::from_json_value(with_footer);
    ASSERT_TRUE(reread) << reread.error().message;
    EXPECT_EQ(*reread, receipt);
}

}  // namespace
