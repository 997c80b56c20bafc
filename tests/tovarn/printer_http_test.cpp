#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "src/printer_http_sink.hpp"
#include "src/receipt_layout_json.hpp"
#include "tests/support/http_test_server.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::HttpTestServer;
using testing_support::ReceivedRequest;
using testing_support::ScriptedAnswer;
using tovarn::printer_http_sink::ExportTarget;
using tovarn::printer_http_sink::http_post_export;
using tovarn::printer_http_sink::http_post_feed_cut;
using tovarn::printer_http_sink::http_post_print_layout;
using tovarn::printer_http_sink::http_post_render_pdf;
using tovarn::printer_http_sink::ImagePrintResult;
using tovarn::printer_http_sink::ImagePrintSink;
using tovarn::receipt_layout::ReceiptLayout;
using tovarn::receipt_layout::TextRow;

ReceiptLayout receipt_layout_of(std::vector<std::string> lines) {
    ReceiptLayout layout{"flexible", {}, 0, {}};
    for (auto& line : lines) {
        TextRow row;
        row.columns = {std::move(line)};
        layout.rows.emplace_back(std::move(row));
    }
    return layout;
}

std::string refused_base_url() {
    return "http://127.0.0.1:" + std::to_string(testing_support::unused_loopback_port());
}

TEST(printer_http, print_layout_posts_the_compact_json) {
    HttpTestServer server;
    server.answer(ScriptedAnswer{200, "a body nobody reads"});
    const ReceiptLayout layout = receipt_layout_of({"X-DAGRAPPORT", "Växel 100:00"});
    auto printer = http_post_print_layout(server.base_url());
    EXPECT_TRUE(printer(layout));
    EXPECT_TRUE(printer(layout));  // one client, used again
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/print_layout");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].body, tovarn::receipt_layout::to_json_text(layout));
}

TEST(printer_http, a_layout_over_a_mebibyte_goes_out_without_expect) {
    HttpTestServer server;
    server.answer(ScriptedAnswer{204});
    const ReceiptLayout layout = receipt_layout_of({std::string(1100000, 'x')});
    EXPECT_TRUE(http_post_print_layout(server.base_url())(layout));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Expect"), "");
    EXPECT_EQ(seen[0].body, tovarn::receipt_layout::to_json_text(layout));
}

TEST(printer_http, the_base_url_is_joined_as_written) {
    HttpTestServer server;
    server.answer(ScriptedAnswer{200});
    EXPECT_TRUE(http_post_print_layout(server.base_url() + "/")(receipt_layout_of({"a"})));
    EXPECT_TRUE(http_post_feed_cut(server.base_url() + "/", 3, true));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "//print_layout");
    EXPECT_EQ(seen[1].target, "//feed_cut");
}

TEST(printer_http, any_2xx_is_success_and_everything_else_failure) {
    HttpTestServer server;
    const std::string base = server.base_url();
    const ReceiptLayout layout = receipt_layout_of({"a"});
    struct Case {
        int status;
        const char* text;  // of a failure
    };
    for (const Case c : std::vector<Case>{{200, ""},
                                          {204, ""},
                                          {299, ""},
                                          {300, "300 Multiple Choices"},
                                          {404, "404 Not Found"},
                                          {500, "500 Internal Server Error"}}) {
        server.answer(ScriptedAnswer{c.status, c.status == 204 ? "" : "%PDF"});
        const bool ok = c.status < 300;
        EXPECT_EQ(http_post_print_layout(base)(layout), ok) << c.status;
        EXPECT_EQ(http_post_feed_cut(base, 3, true), ok) << c.status;
        auto pdf = http_post_render_pdf(base, layout, std::nullopt);
        auto stored = http_post_export(base, "Z1", "bokforing.si", "#FLAGGA 0\r\n");
        ASSERT_EQ(pdf.ok(), ok) << c.status;
        ASSERT_EQ(stored.ok(), ok) << c.status;
        if (!ok) {
            EXPECT_EQ(pdf.error().message, base + "/render_pdf: HTTP " + c.text);
            EXPECT_EQ(stored.error().message, base + "/export/Z1/bokforing.si: HTTP " + c.text);
        }
    }
}

TEST(printer_http, feed_cut_body) {
    HttpTestServer server;
    server.answer(ScriptedAnswer{200});
    EXPECT_TRUE(http_post_feed_cut(server.base_url(), 3, true));
    EXPECT_TRUE(http_post_feed_cut(server.base_url(), 0, false));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/feed_cut");
    EXPECT_EQ(seen[0].body, R"({"feed":3,"cut":true})");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[1].body, R"({"feed":0,"cut":false})");
}

TEST(printer_http, render_pdf_returns_the_bytes_and_the_overflow_flag) {
    HttpTestServer server;
    const std::string pdf("%PDF-1.4\0\x01\xff%%EOF", 16);
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        bool overflowed;
    };
    for (const Case& c : std::vector<Case>{{{{"x-pdf-overflowed", "true"}}, true},
                                           {{{"X-PDF-Overflowed", "true"}}, true},
                                           {{{"x-pdf-overflowed", "True"}}, false},
                                           {{{"x-pdf-overflowed", "1"}}, false},
                                           {{{"x-pdf-overflowed", "false"}}, false},
                                           {{}, false}}) {
        ScriptedAnswer answer{200, pdf, "application/pdf"};
        answer.headers = c.headers;
        server.answer(answer);
        auto got = http_post_render_pdf(server.base_url(), receipt_layout_of({"VERIFIKAT"}), std::nullopt);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->bytes, pdf);
        EXPECT_EQ(got->overflowed, c.overflowed) << (c.headers.empty() ? "absent" : c.headers[0].second);
    }
}

TEST(printer_http, render_pdf_names_the_export_only_when_given_one) {
    HttpTestServer server;
    server.answer(ScriptedAnswer{200, "%PDF"});
    const ReceiptLayout layout = receipt_layout_of({"VERIFIKAT"});
    ASSERT_TRUE(http_post_render_pdf(server.base_url(), layout, std::nullopt));
    ASSERT_TRUE(http_post_render_pdf(server.base_url(), layout, ExportTarget{"Z1", "verifikat.pdf"}));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/render_pdf");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].body, tovarn::receipt_layout::to_json_text(layout));
    for (const auto& [name, value] : seen[0].headers) {
        EXPECT_NE(name, "X-Export-Voucher");
        EXPECT_NE(name, "X-Export-Name");
    }
    EXPECT_EQ(seen[1].header("X-Export-Voucher"), "Z1");
    EXPECT_EQ(seen[1].header("X-Export-Name"), "verifikat.pdf");
}

TEST(printer_http, a_header_value_with_a_line_break_is_refused_before_sending) {
    HttpTestServer server;
    server.answer(ScriptedAnswer{200, "%PDF"});
    const std::string url = server.base_url() + "/render_pdf";
    for (const ExportTarget& target : std::vector<ExportTarget>{
             {"Z1\r\nX-Evil: 1", "verifikat.pdf"}, {"Z1", "a\nb.pdf"}, {"Z1", std::string("a\0b", 3)}}) {
        auto got = http_post_render_pdf(server.base_url(), receipt_layout_of({"a"}), target);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, url + ": invalid header value");
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(printer_http, export_posts_the_bytes_into_the_voucher_folder) {
    HttpTestServer server;
    server.answer(ScriptedAnswer{201});
    const std::string sie("#FLAGGA 0\r\n#PROGRAM \x8e\x84\0", 23);
    ASSERT_TRUE(http_post_export(server.base_url(), "Z1", "bokforing.si", sie));
    ASSERT_TRUE(http_post_export(server.base_url(), "Z 1/../x", "a?b#c%.si", "x"));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/export/Z1/bokforing.si");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(seen[0].body, sie);
    // Each name stays one path segment.
    EXPECT_EQ(seen[1].target, "/export/Z%201%2F..%2Fx/a%3Fb%23c%25.si");
}

TEST(printer_http, print_layout_time_out_grows_with_the_rows) {
    using tovarn::printer_http_sink::print_layout_timeout;
    struct Case {
        std::size_t rows;
        std::chrono::milliseconds timeout;
    };
    for (const Case c : std::vector<Case>{{0, 20000ms}, {30, 21500ms}, {100, 25000ms}, {400, 40000ms}}) {
        EXPECT_EQ(print_layout_timeout(receipt_layout_of(std::vector<std::string>(c.rows, "r"))), c.timeout)
            << c.rows;
    }
    EXPECT_EQ(tovarn::printer_http_sink::kRequestTimeout, 20000ms);
}

TEST(printer_http, no_answer_is_a_failure) {
    HttpTestServer server;
    server.answer(ScriptedAnswer::silence());
    auto client = base::http::Client::create({}).value();
    EXPECT_FALSE(tovarn::printer_http_sink::detail::post_print_layout(
        client, server.base_url() + "/print_layout", receipt_layout_of({"a"}), 200ms));
    EXPECT_FALSE(http_post_feed_cut(server.base_url(), 3, true, 200ms));
    auto pdf = http_post_render_pdf(server.base_url(), receipt_layout_of({"a"}), std::nullopt, 200ms);
    ASSERT_FALSE(pdf);
    EXPECT_TRUE(pdf.error().message.starts_with(server.base_url() + "/render_pdf: ")) << pdf.error().message;
    EXPECT_NE(pdf.error().message.find("timed out"), std::string::npos) << pdf.error().message;
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(printer_http, a_refused_connection_is_a_failure) {
    const std::string base = refused_base_url();
    EXPECT_FALSE(http_post_print_layout(base)(receipt_layout_of({"a"})));
    EXPECT_FALSE(http_post_feed_cut(base, 3, true));
    auto pdf = http_post_render_pdf(base, receipt_layout_of({"a"}), std::nullopt);
    ASSERT_FALSE(pdf);
    EXPECT_TRUE(pdf.error().message.starts_with(base + "/render_pdf: Failed to connect"))
        << pdf.error().message;
    auto stored = http_post_export(base, "Z1", "bokforing.si", "x");
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().message.starts_with(base + "/export/Z1/bokforing.si: "))
        << stored.error().message;
}

TEST(printer_http, image_print_sink_sends_once_and_keeps_a_failure_pending) {
    int calls = 0;
    bool succeed = true;
    ImagePrintSink sink([&](const ReceiptLayout&) {
        ++calls;
        return succeed;
    });
    const ReceiptLayout layout = receipt_layout_of({"KVITTO"});
    auto ok = sink.attempt(layout, false);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->result, ImagePrintResult::Ok);
    EXPECT_EQ(ok->layout, layout);
    EXPECT_FALSE(sink.pending());

    succeed = false;
    auto failed = sink.attempt(layout, false);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->result, ImagePrintResult::RetryNeeded);
    ASSERT_TRUE(sink.pending());
    EXPECT_EQ(*sink.pending(), layout);
    EXPECT_FALSE(sink.buffer_allowed());

    auto refused = sink.attempt(layout, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "attempt() called while a previous send still needs a retry()/buffer_decision() call");
    EXPECT_EQ(calls, 2);
}

TEST(printer_http, outcome_names) {
    const std::vector<std::pair<ImagePrintResult, std::string>> names{
        {ImagePrintResult::Ok, "Ok"},
        {ImagePrintResult::RetryNeeded, "RetryNeeded"},
        {ImagePrintResult::BufferDecisionNeeded, "BufferDecisionNeeded"},
        {ImagePrintResult::Buffered, "Buffered"},
        {ImagePrintResult::Abandoned, "Abandoned"},
        {ImagePrintResult::AbandonedNoBuffer, "AbandonedNoBuffer"},
        {ImagePrintResult::HardStop, "HardStop"}};
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(static_cast<int>(names[i].first), static_cast<int>(i));
        EXPECT_EQ(tovarn::printer_http_sink::result_name(names[i].first), names[i].second);
    }
}

}  // namespace
