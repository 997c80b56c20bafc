#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "src/printer_http_sink.hpp"
#include "src/receipt_layout/kvitto.hpp"
#include "tests/pellico/printer_listeners.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/sale_lines.hpp"

namespace {

using namespace tovarn;
using namespace std::chrono_literals;

receipt_layout::ReceiptLayout sale_receipt() {
    receipt::Receipt receipt;
    receipt.lines = {testing_support::sale_line("Kaffe", "1001", 2500, 2, 5000, 0.12),
                     testing_support::sale_line("Tidningar", std::nullopt, 4900, 1, 4900, 0.25)};
    company_info::CompanyInfo company;
    company.organization = {"Kaffebaren AB", "556677-8899", ""};
    company.legalAddress = {"Storgatan 1", "123 45", "Byn"};
    till::CashPaymentResult payment;
    payment.tendered_minor = 10000;
    payment.amount_minor = 9900;
    payment.change_minor = 100;
    payment.receipt_number = 7;
    payment.method = receipt::PaymentMethod::Cash;
    return receipt_layout::kvitto::build_receipt_layout(receipt, payment, company);
}

// The till's client against a child `pellico --printer-only` whose network
// printer is a test listener.
TEST(print_client_roundtrip, TillPrintsThroughThePrinterService) {
    auto printer = std::make_unique<testing_support::RecordingPrinter>();
    const auto port = testing_support::free_port();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    testing_support::ChildProcess service({PELLICO_PROGRAM, "--printer-only", "--http",
                                           "127.0.0.1:" + std::to_string(port), "--net-printer",
                                           printer->address()});
    ASSERT_TRUE(service.started());
    bool up = false;
    for (int i = 0; i < 1000 && !up; ++i) {
        up = static_cast<bool>(testing_support::connect_loopback(port));
        if (!up) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(up);

    EXPECT_TRUE(printer_http_sink::http_post_print_layout(base)(sale_receipt()));
    ASSERT_TRUE(printer->wait_closed(1));
    EXPECT_EQ(printer->received()[0].substr(0, 5), "\x1b@\x1b\x61\x01");

    EXPECT_TRUE(printer_http_sink::http_post_feed_cut(base, 3, true));
    ASSERT_TRUE(printer->wait_closed(2));
    EXPECT_EQ(printer->received()[1], "\x1b@\n\n\n\x1bi");

    const auto pdf = printer_http_sink::http_post_render_pdf(base, sale_receipt(), std::nullopt);
    ASSERT_TRUE(pdf) << pdf.error().message;
    EXPECT_EQ(pdf->bytes.substr(0, 8), "%PDF-1.4");
    EXPECT_FALSE(pdf->overflowed);

    printer.reset();
    EXPECT_FALSE(printer_http_sink::http_post_print_layout(base)(sale_receipt()));
}

}  // namespace
