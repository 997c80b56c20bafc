#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "src/bin/morvane/tangent.hpp"
#include "src/till.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/till/make_till.hpp"

namespace {

using morvane::tangent::handle_key_press;
using testing_support::HttpTestServer;
using testing_support::ReceivedRequest;
using testing_support::ScriptedAnswer;
using testing_support::TempDir;
using testing_support::TillDataDir;
using tovarn::keyboard::KeyEventType;
using tovarn::receipt_layout::ReceiptLayout;
using tovarn::receipt_layout::TextRow;

constexpr std::uint32_t kSubtotal = 210;

ReceiptLayout layout(const std::string& text) {
    ReceiptLayout l;
    l.receipt_width = "80mm";
    TextRow row;
    row.style = "normal";
    row.columns = {text};
    l.rows.push_back(row);
    return l;
}

std::vector<std::string> targets(const HttpTestServer& server) {
    std::vector<std::string> seen;
    for (const auto& r : server.requests()) seen.push_back(r.target);
    return seen;
}

// A till whose next subtotal key gives a result without touching the sale:
// the service code on an empty receipt asks for the journal export.
class key_handling : public ::testing::Test {
  protected:
    key_handling() : till(testing_support::make_till(data)) {
        till.service_code = 4711;
        till.buffer = "4711";
    }

    // The subtotal key released, as the till thread hands it over.
    morvane::tangent::KeyMessages press_subtotal(const std::optional<std::string>& base_url) {
        testing::internal::CaptureStderr();
        auto message = handle_key_press(till, kSubtotal, KeyEventType::Break, false, base_url);
        log = testing::internal::GetCapturedStderr();
        return message;
    }

    // What the till alone says for that key.
    std::string till_message() {
        TillDataDir other;
        auto plain = testing_support::make_till(other);
        plain.service_code = 4711;
        plain.buffer = "4711";
        testing::internal::CaptureStderr();
        auto said = handle_key_press(plain, kSubtotal, KeyEventType::Break, false, std::nullopt);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.info, std::nullopt);
        return said.error.value_or("<none>");
    }

    void leave_voucher() {
        till.pending_voucher = tovarn::till::PendingVoucher{
            .voucher_layout = layout("verifikat"),
            .pdf_path = folder.path() / "Z000001" / "verifikat.pdf",
            .export_name = "Z000001",
            .sie_data = "#FLAGGA 0\n",
            .report_layout = layout("Z-rapport"),
        };
    }

    TillDataDir data;
    tovarn::till::Till till;
    TempDir folder;
    std::string log;
};

TEST_F(key_handling, prints_the_voucher_then_exports_and_archives_it) {
    HttpTestServer printer;
    printer.answer_with([](const ReceivedRequest& r) {
        return r.target == "/render_pdf" ? ScriptedAnswer{200, "%PDF-1.4 x", "application/pdf"}
                                         : ScriptedAnswer{200};
    });
    std::filesystem::create_directories(folder.path() / "Z000001");
    leave_voucher();
    press_subtotal(printer.base_url());

    EXPECT_EQ(targets(printer),
              (std::vector<std::string>{"/print_layout", "/feed_cut", "/export/Z000001/bokforing.si",
                                        "/render_pdf", "/render_pdf"}));
    const auto requests = printer.requests();
    EXPECT_EQ(requests[2].body, "#FLAGGA 0\n");
    EXPECT_EQ(requests[3].header("X-Export-Name"), "verifikat.pdf");
    EXPECT_EQ(requests[4].header("X-Export-Name"), "zrapport.pdf");
    EXPECT_EQ(TempDir::read(folder.path() / "Z000001" / "verifikat.pdf"), "%PDF-1.4 x");
    EXPECT_FALSE(till.pending_voucher);
    EXPECT_NE(log.find("[Bokföring] SIE skickad till arkivet: Z000001/bokforing.si (10 byte)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[Bokföring] Z-rapport arkiverad: Z000001/zrapport.pdf (10 byte)\n"),
              std::string::npos)
        << log;
}

TEST_F(key_handling, stops_before_the_local_copy_when_the_pdf_fails) {
    HttpTestServer printer;
    printer.answer_with(
        [](const ReceivedRequest& r) { return ScriptedAnswer{r.target == "/render_pdf" ? 500 : 200}; });
    std::filesystem::create_directories(folder.path() / "Z000001");
    leave_voucher();
    press_subtotal(printer.base_url());

    // Each part of the voucher is owed on its own: the Z report's PDF is
    // still asked for, and the voucher's is asked again at the next delivery.
    EXPECT_EQ(targets(printer), (std::vector<std::string>{"/print_layout", "/feed_cut",
                                                          "/export/Z000001/bokforing.si", "/render_pdf",
                                                          "/render_pdf"}));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "Z000001" / "verifikat.pdf"));
    EXPECT_NE(log.find("[Bokföring] PDF kunde inte renderas: "), std::string::npos) << log;
}

TEST_F(key_handling, keeps_the_sie_file_when_the_archive_refuses_it) {
    HttpTestServer printer;
    printer.answer_with([](const ReceivedRequest& r) {
        if (r.target.starts_with("/export/")) return ScriptedAnswer{503};
        return r.target == "/render_pdf" ? ScriptedAnswer{200, "%PDF", "application/pdf"}
                                         : ScriptedAnswer{200};
    });
    std::filesystem::create_directories(folder.path() / "Z000001");
    leave_voucher();
    press_subtotal(printer.base_url());

    const auto sie = folder.path() / "Z000001" / "verifikat.si";
    EXPECT_EQ(TempDir::read(sie), "#FLAGGA 0\n");
    EXPECT_NE(log.find("[Bokföring] SIE sparad lokalt: " + sie.string() + "\n"), std::string::npos) << log;
    // The PDFs are still made.
    EXPECT_EQ(targets(printer),
              (std::vector<std::string>{"/print_layout", "/feed_cut", "/export/Z000001/bokforing.si",
                                        "/render_pdf", "/render_pdf"}));
}

TEST_F(key_handling, adds_failed_printouts_to_the_message) {
    HttpTestServer printer;
    printer.answer(ScriptedAnswer{500});
    till.card_terminal_report_layout = layout("terminal");
    till.change_fund_layout = layout("växelkassa");
    const auto said = press_subtotal(printer.base_url());

    const std::string base = printer.base_url();
    EXPECT_EQ(said.error, till_message() + "; card terminal report send failed (" + base +
                              "): RetryNeeded; change fund slip send failed (" + base + "): RetryNeeded");
    EXPECT_EQ(log, "[Print] card terminal report send failed (" + base +
                       "): RetryNeeded\n[Print] change fund slip send failed (" + base + "): RetryNeeded\n");
    EXPECT_EQ(targets(printer), (std::vector<std::string>{"/print_layout", "/print_layout"}));
    // A failed printout is not kept.
    EXPECT_FALSE(till.card_terminal_report_layout);
    EXPECT_FALSE(till.change_fund_layout);
}

TEST_F(key_handling, leaves_printouts_in_the_till_without_a_printer_service_or_a_result) {
    till.receipt_copy_layout = layout("kopia");
    leave_voucher();
    press_subtotal(std::nullopt);
    EXPECT_TRUE(till.receipt_copy_layout);
    EXPECT_TRUE(till.pending_voucher);

    // A key without a result prints nothing, even with a printer service.
    HttpTestServer printer;
    printer.answer(ScriptedAnswer{200});
    testing::internal::CaptureStderr();
    const auto said = handle_key_press(till, 201, KeyEventType::Make, false, printer.base_url());
    EXPECT_EQ(said.error, std::nullopt);
    EXPECT_EQ(said.info, std::nullopt);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(till.receipt_copy_layout);
    EXPECT_TRUE(targets(printer).empty());
}

// A written export is no error: the operator reads it apart from them, and
// a failed export stays an error.
TEST_F(key_handling, says_a_written_export_apart_from_errors) {
    EXPECT_TRUE(till_message().starts_with("SKVFS-export misslyckades: ")) << till_message();

    tovarn::journal::JournalEvent identity;
    identity.event_type = tovarn::journal::JournalEventType::ControlUnitIdentity;
    identity.data["success"] = true;
    identity.data["manufacturing_id"] = "MID-0001";
    ASSERT_TRUE(till.journal.record(identity));
    const auto said = press_subtotal(std::nullopt);
    EXPECT_EQ(said.error, std::nullopt);
    ASSERT_TRUE(said.info);
    EXPECT_TRUE(said.info->starts_with("SKVFS-export skapad: ")) << *said.info;
}

TEST_F(key_handling, logs_a_till_error_with_the_event_type) {
    // A product key without its article number is refused when released.
    tovarn::key_bindings::KeyBinding product;
    product.scancode = 5000;
    product.function = tovarn::key_bindings::BoundFunction::Product;
    till.key_bindings.bindings = {product};
    testing::internal::CaptureStderr();
    const auto said = handle_key_press(till, 5000, KeyEventType::Break, false, std::nullopt);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(said.error);
    EXPECT_EQ(err, "[Till] error on Break: " + *said.error + "\n");
}

TEST_F(key_handling, three_value_documents_with_the_service_down_give_three_lines) {
    HttpTestServer printer;
    printer.answer(ScriptedAnswer{503});
    testing::internal::CaptureStderr();
    const auto notes =
        morvane::tangent::print_value_documents({layout("1"), layout("2"), layout("3")}, printer.base_url());
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "VÄRDEHANDLING KUNDE INTE SKRIVAS UT (" + printer.base_url() +
                             "): RetryNeeded - finns kvar i registret";
    EXPECT_EQ(err, "[Print] " + line + "\n[Print] " + line + "\n[Print] " + line + "\n");
    EXPECT_EQ(notes, line + "; " + line + "; " + line);
    EXPECT_EQ(targets(printer),
              (std::vector<std::string>{"/print_layout", "/print_layout", "/print_layout"}));

    testing::internal::CaptureStderr();
    EXPECT_FALSE(morvane::tangent::print_value_documents({layout("1"), layout("2")}, std::nullopt));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Print] 2 värdehandling(ar) utfärdade men ingen skrivartjänst är konfigurerad\n");
}

TEST_F(key_handling, the_receipt_printer_prints_then_feeds_and_cuts) {
    HttpTestServer printer;
    printer.answer(ScriptedAnswer{200});
    const auto print = morvane::tangent::receipt_printer_via_http(printer.base_url());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(print(layout("kvitto")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Print] receipt sent to printer service (" + printer.base_url() + ")\n");
    EXPECT_EQ(targets(printer), (std::vector<std::string>{"/print_layout", "/feed_cut"}));

    const std::string down = "http://127.0.0.1:" + std::to_string(testing_support::unused_loopback_port());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(morvane::tangent::receipt_printer_via_http(down)(layout("kvitto")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Print] receipt send failed (" + down + "): RetryNeeded\n");
}

}  // namespace
