#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/src/base64.hpp"
#include "pellico/src/print_dispatch.hpp"
#include "pellico/src/receipt_layout_types.hpp"
#include "pellico/src/samport_printer.hpp"
#include "tests/pellico/fake_usb.hpp"
#include "tests/pellico/fixtures.hpp"
#include "tests/pellico/printer_listeners.hpp"
#include "tests/support/command.hpp"
#include "tests/support/samport_terminal_fake.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using pellico::config::Config;
using pellico::config::Dialect;
using pellico::config::PrintOptions;
using pellico::http_server::resolve_json_job;
using testing::StartsWith;
using testing_support::FakeUsb;

Config network(const std::string& address, Dialect dialect = Dialect::EscPos) {
    Config c;
    c.net_printer = address;
    c.options.dialect = dialect;
    return c;
}

// A grey picture: black stripes on white, `height` dots tall.
pellico::img_render::Image stripes(std::uint32_t width, std::uint32_t height) {
    pellico::img_render::Image image{width, height, 1,
                                     std::vector<std::uint8_t>(std::size_t{width} * height, 255)};
    for (std::uint32_t y = 0; y < height; y += 4) {
        std::fill_n(image.pixels.begin() + std::size_t{y} * width, width, 0);
    }
    return image;
}

TEST(dispatch_json_job, reads_type_data_and_the_overrides) {
    PrintOptions defaults;
    defaults.feed = 4;
    defaults.cut = false;
    const auto job =
        resolve_json_job(R"({"type":"png","data":"aGVq","feed":2,"cut":true,"extra":1})", defaults);
    ASSERT_TRUE(job) << job.error();
    EXPECT_EQ(std::string(job->image.begin(), job->image.end()), "hej");
    EXPECT_EQ(job->options.feed, 2u);
    EXPECT_TRUE(job->options.cut);

    const auto plain = resolve_json_job(R"({"type":"png","data":""})", defaults);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_TRUE(plain->image.empty());
    EXPECT_EQ(plain->options, defaults);
}

TEST(dispatch_json_job, refusals) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"type":"","data":"aGVq"})", "missing 'type' field"},
        {R"({"data":"aGVq"})", "invalid JSON: missing field `type` at line 1 column 15"},
        {R"({"type":"png"})", "invalid JSON: missing field `data` at line 1 column 14"},
        {R"({"type":"png","data":"aGVqaA"})", "invalid base64: Invalid padding"},
        {R"({"type":"png","data":" aGVq"})", "invalid base64: Invalid symbol 32, offset 0."},
        {R"({"type":"png","data":"aGVq","feed":-1})", "invalid JSON: "},
        {R"({"type":"png","type":"jpg","data":"aGVq"})", "invalid JSON: duplicate field `type`"},
        {"not json", "invalid JSON: "},
    };
    for (const auto& [body, error] : cases) {
        const auto job = resolve_json_job(body, PrintOptions{});
        ASSERT_FALSE(job) << body;
        EXPECT_THAT(job.error(), StartsWith(error)) << body;
    }
}

TEST(dispatch_feed_cut, starprnt_network_printer_feeds_then_cuts) {
    testing_support::TempDir dir;
    testing_support::SocatPrinter socat(dir.path() / "cap.bin");
    ASSERT_TRUE(socat.running());
    ASSERT_TRUE(pellico::http_server::feed_and_cut(3, true, network(socat.address(), Dialect::StarPrnt)));
    EXPECT_EQ(socat.captured(8), std::string("\x1B\x40\x0A\x0A\x0A\x1B\x64\x03"));
}

TEST(dispatch_feed_cut, nothing_asked_still_opens_and_initialises) {
    testing_support::RecordingPrinter printer;
    ASSERT_TRUE(pellico::http_server::feed_and_cut(0, false, network(printer.address())));
    ASSERT_TRUE(printer.wait_closed(1));
    EXPECT_EQ(printer.received(), (std::vector<std::string>{"\x1B\x40"}));

    FakeUsb usb;
    usb.devices = {FakeUsb::printer(0x04b8, 0x0e15)};
    Config config;
    config.usb = {"04b8", "0e15"};
    ASSERT_TRUE(pellico::http_server::feed_and_cut(0, false, config, usb));
    EXPECT_EQ(usb.written, "\x1B\x40");
}

TEST(dispatch_feed_cut, usb_printer_cuts_with_esc_i_whatever_the_dialect) {
    FakeUsb usb;
    usb.devices = {FakeUsb::printer(0x04b8, 0x0e15)};
    Config config;
    config.usb = {"04b8", "0e15"};
    config.options.dialect = Dialect::StarPrnt;
    config.options.feed = 9;  // not used: no feed beyond the request's
    ASSERT_TRUE(pellico::http_server::feed_and_cut(2, true, config, usb));
    EXPECT_EQ(usb.written, std::string("\x1B\x40\x0A\x0A\x1B\x69"));
}

TEST(dispatch_feed_cut, failures_by_target) {
    Config usb_only;
    usb_only.usb = {"04b8", "0e15"};
    FakeUsb usb;
    const auto absent = pellico::http_server::feed_and_cut(1, true, usb_only, usb);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), "open USB printer: USB printer 04b8:0e15 not found (is it plugged in?)");

    Config queue;
    queue.windows_printer = "Kassa 1";
    const auto windows = pellico::http_server::feed_and_cut(1, true, queue, usb);
    ASSERT_FALSE(windows);
    EXPECT_EQ(windows.error(), "--windows-printer \"Kassa 1\": skrivarkön finns bara på Windows");

    Config terminal;
    terminal.worldline = samport::SamportConfig{
        "http://127.0.0.1:" + std::to_string(testing_support::unused_loopback_port()) + "/api/v2", "k", "s"};
    const auto worldline = pellico::http_server::feed_and_cut(0, true, terminal, usb);
    ASSERT_FALSE(worldline);
    EXPECT_THAT(worldline.error(), StartsWith("kortterminalen svarar inte: "));
}

TEST(dispatch_feed_cut, the_terminal_feeds_at_least_one_line_and_has_no_knife) {
    testing_support::SamportTerminalFake fake("k", "s");
    fake.answer({{200, R"({"printResult":"Success"})"}, {200, R"({"printResult":"OutOfPaper"})"}});
    Config terminal;
    terminal.worldline = samport::SamportConfig{fake.url(), "k", "s"};
    FakeUsb usb;
    ASSERT_TRUE(pellico::http_server::feed_and_cut(0, true, terminal, usb));
    const auto empty = pellico::http_server::feed_and_cut(3, false, terminal, usb);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "terminalens skrivare har slut på papper");
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, R"({"receiptData":"Cg=="})");
    EXPECT_EQ(requests[1].body, R"({"receiptData":"CgoK"})");
}

TEST(dispatch_drawer, needs_a_starprnt_network_printer) {
    Config usb_only;
    Config terminal;
    terminal.worldline = samport::SamportConfig{"http://127.0.0.1:1/api/v2", "k", "s"};
    for (const auto& config : {usb_only, terminal}) {
        const auto refused = pellico::http_server::open_drawer(config);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "opening the cash drawer needs a network printer (--net-printer) for now");
    }

    testing_support::RecordingPrinter printer;
    const auto escpos = pellico::http_server::open_drawer(network(printer.address()));
    ASSERT_FALSE(escpos);
    EXPECT_EQ(escpos.error(), "no cash drawer command for ESC/POS printers yet - use --dialect star");

    ASSERT_TRUE(pellico::http_server::open_drawer(network(printer.address(), Dialect::StarPrnt)));
    ASSERT_TRUE(printer.wait_closed(2));
    EXPECT_EQ(printer.received()[1], std::string("\x1B\x40\x1B\x07\x14\x14\x07"));

    Config queue = network(printer.address());
    queue.windows_printer = "Kassa 1";
    const auto windows_escpos = pellico::http_server::open_drawer(queue);
    ASSERT_FALSE(windows_escpos);
    EXPECT_EQ(windows_escpos.error(), "no cash drawer command for ESC/POS printers yet - use --dialect star");
    queue.options.dialect = Dialect::StarPrnt;
    const auto windows_star = pellico::http_server::open_drawer(queue);
    ASSERT_FALSE(windows_star);
    EXPECT_EQ(windows_star.error(), "--windows-printer \"Kassa 1\": skrivarkön finns bara på Windows");
    EXPECT_EQ(printer.received().size(), 2u);  // the queue path never touched the network printer
}

TEST(dispatch_image, finish_cuts_or_feeds_after_the_centred_raster) {
    testing_support::TempDir dir;
    testing_support::SocatPrinter socat(dir.path() / "cap.bin");
    ASSERT_TRUE(socat.running());
    auto config = network(socat.address());
    PrintOptions o = config.options;
    o.width = 64;
    o.feed = 3;
    o.cut = true;
    ASSERT_TRUE(pellico::http_server::dither_rasterize_and_print(stripes(64, 8), config, o, true));
    const std::string head = std::string("\x1B\x40\x1B\x61\x01\x1D\x76\x30\x00\x08\x00\x08\x00", 13);
    const std::string cut_job = socat.captured(13 + 64 + 5);
    ASSERT_EQ(cut_job.size(), 13 + 64 + 5u);
    EXPECT_EQ(cut_job.substr(0, 13), head);
    EXPECT_EQ(cut_job.substr(13 + 64), std::string("\x0A\x0A\x0A\x1B\x69"));

    o.cut = false;
    ASSERT_TRUE(pellico::http_server::dither_rasterize_and_print(stripes(64, 8), config, o, true));
    const std::string both = socat.captured(2 * (13 + 64) + 5 + 3);
    EXPECT_EQ(both.substr(cut_job.size()), head + both.substr(13, 64) + "\x0A\x0A\x0A");

    // Without the finish nothing follows the raster.
    ASSERT_TRUE(pellico::http_server::dither_rasterize_and_print(stripes(64, 8), config, o, false));
    const std::string all = socat.captured(both.size() + 13 + 64);
    EXPECT_EQ(all.size(), both.size() + 13 + 64);
}

using pellico_test::fixture_qr_data;
using pellico_test::kQrReceipt;

TEST(dispatch_layout, a_layout_is_initialised_centred_banded_and_not_cut) {
    using testing_support::run_command;
    using testing_support::shell_quoted;
    testing_support::TempDir dir;
    testing_support::SocatPrinter socat(dir.path() / "cap.bin");
    ASSERT_TRUE(socat.running());
    auto config = network(socat.address());
    config.options.cut = true;  // a layout is cut by its own /feed_cut
    const auto layout =
        pellico::receipt_layout_types::from_json_text(pellico_test::fixture("qr_receipt.json"));
    ASSERT_TRUE(layout);
    ASSERT_TRUE(pellico::http_server::print_receipt_layout(*layout, config, config.options));

    const std::string tools = PELLICO_TOOLS_DIR;
    const auto expected = dir.path() / "expected.pbm";
    ASSERT_EQ(run_command(shell_quoted(tools + "/layout_to_pbm") + " " + shell_quoted(kQrReceipt) +
                          " --width 576 " + shell_quoted(expected.string()))
                  .status,
              0);
    const std::string pbm = testing_support::TempDir::read(expected);
    // "P4\n576 H\n", then the raster.
    const auto header_end = pbm.find('\n', 3) + 1;
    const std::size_t raster_bytes = pbm.size() - header_end;
    const std::size_t rows = raster_bytes / 72;
    const std::size_t bands = (rows + 1999) / 2000;
    const std::string captured = socat.captured(5 + bands * 8 + raster_bytes);
    ASSERT_EQ(captured.size(), 5 + bands * 8 + raster_bytes);
    EXPECT_EQ(captured.substr(0, 5), std::string("\x1B\x40\x1B\x61\x01"));
    // Nothing but GS v 0 bands after the alignment: no feed, no cut.
    std::size_t at = 5;
    while (at < captured.size() && captured.compare(at, 4, std::string("\x1D\x76\x30\x00", 4)) == 0) {
        const std::size_t n =
            static_cast<unsigned char>(captured[at + 6]) | static_cast<unsigned char>(captured[at + 7]) << 8;
        at += 8 + n * 72;
    }
    EXPECT_EQ(at, captured.size());

    const auto back = dir.path() / "back.pbm";
    ASSERT_EQ(run_command(shell_quoted(tools + "/escpos_to_pbm") + " " +
                          shell_quoted((dir.path() / "cap.bin").string()) + " " + shell_quoted(back.string()))
                  .status,
              0);
    EXPECT_EQ(testing_support::TempDir::read(back), pbm);
    const auto scanned = run_command("zbarimg --raw -q --nodbus -Sbinary " + shell_quoted(back.string()));
    EXPECT_EQ(scanned.output, fixture_qr_data());
}

TEST(dispatch_layout, the_terminal_target_sends_its_text) {
    testing_support::SamportTerminalFake fake("k", "s");
    fake.answer({{200, R"({"printResult":"Success"})"}});
    Config terminal;
    terminal.worldline = samport::SamportConfig{fake.url(), "k", "s"};
    terminal.worldline_width_chars = 34;
    const auto layout =
        pellico::receipt_layout_types::from_json_text(pellico_test::fixture("qr_receipt.json"));
    ASSERT_TRUE(layout);
    const auto sent = pellico::http_server::print_receipt_layout(*layout, terminal, terminal.options);
    ASSERT_TRUE(sent) << sent.error().message;
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].hash_accepted);
    EXPECT_EQ(requests[0].target, "/api/v2/Prints");
    const auto text = pellico::samport_printer::render_receipt_layout(*layout, 34);
    EXPECT_EQ(nlohmann::json::parse(requests[0].body).at("receiptData"),
              base::base64::encode(std::string_view(reinterpret_cast<const char*>(text.data()), text.size())));

    fake.answer({{503, R"({"description":"busy"})"}});
    const auto busy = pellico::http_server::print_receipt_layout(*layout, terminal, terminal.options);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message, "utskriften på terminalen misslyckades (503): busy");
}

TEST(dispatch_image, refusals_of_image_files) {
    Config terminal;
    terminal.worldline = samport::SamportConfig{"http://127.0.0.1:1/api/v2", "k", "s"};
    const std::vector<std::uint8_t> junk{'n', 'o', 't'};
    const auto refused = pellico::http_server::print_bytes(junk, terminal, terminal.options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "Worldline-terminalens skrivare tar ingen grafik - skicka en layout (/print_layout)");

    testing_support::RecordingPrinter printer;
    const auto undecodable =
        pellico::http_server::print_bytes(junk, network(printer.address()), PrintOptions{});
    ASSERT_FALSE(undecodable);
    EXPECT_THAT(undecodable.error().message, StartsWith("decode image: "));
    EXPECT_TRUE(printer.events().empty());  // refused before the printer was opened
}

TEST(dispatch_image, windows_queue_composes_then_refuses) {
    Config queue;
    queue.windows_printer = "Kassa \"1\"";
    const auto refused =
        pellico::http_server::dither_rasterize_and_print(stripes(8, 8), queue, queue.options, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "--windows-printer \"Kassa \\\"1\\\"\": skrivarkön finns bara på Windows");
}

TEST(dispatch_lock, jobs_to_one_printer_take_turns) {
    // Each job writes for a while (one write a line feed), so two jobs
    // started together would overlap on the printer but for its lock.
    testing_support::RecordingPrinter printer;
    const auto config = network(printer.address());
    std::vector<std::thread> jobs;
    std::atomic<int> ok = 0;
    for (int i = 0; i < 2; ++i) {
        jobs.emplace_back([&] { ok += pellico::http_server::feed_and_cut(20000, false, config).ok(); });
    }
    for (auto& job : jobs) job.join();
    EXPECT_EQ(ok, 2);
    ASSERT_TRUE(printer.wait_closed(2));
    EXPECT_EQ(printer.events(), (std::vector<std::string>{"open 0", "close 0", "open 1", "close 1"}));
    EXPECT_EQ(printer.received(), std::vector<std::string>(2, "\x1B\x40" + std::string(20000, '\n')));
}

TEST(dispatch_lock, jobs_to_different_printers_overlap) {
    // The first job hangs in its connect (3 s at most); a job to another
    // printer finishes meanwhile.
    testing_support::StalledPrinter stalled;
    testing_support::RecordingPrinter other;
    std::atomic<bool> hung_done = false;
    std::string hung_error;
    std::thread hung([&] {
        const auto r = pellico::http_server::feed_and_cut(1, false, network(stalled.address()));
        if (!r) hung_error = r.error();
        hung_done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(pellico::http_server::feed_and_cut(1, false, network(other.address())));
    EXPECT_FALSE(hung_done);
    hung.join();
    EXPECT_EQ(hung_error, "connect to printer at " + stalled.address() +
                              ": Connection timed out (is it switched on, and is the address right?)");
}

TEST(dispatch_reachable, by_target) {
    using pellico::http_server::printer_reachable;
    using pellico::http_server::Reachability;
    testing_support::RecordingPrinter listener;
    const auto refused = std::to_string(testing_support::free_port());

    EXPECT_EQ(printer_reachable(network(listener.address())), (Reachability{"network", true}));
    EXPECT_EQ(printer_reachable(network("127.0.0.1:" + refused)), (Reachability{"network", false}));

    Config terminal;
    terminal.worldline = samport::SamportConfig{"http://" + listener.address() + "/api/v2", "k", "s"};
    EXPECT_EQ(printer_reachable(terminal), (Reachability{"worldline", true}));
    for (const auto& url : {"http://127.0.0.1:" + refused + "/api/v2", std::string("127.0.0.1:9/api"),
                            std::string("http://127.0.0.1/api")}) {
        terminal.worldline->terminal_url = url;
        EXPECT_EQ(printer_reachable(terminal), (Reachability{"worldline", false})) << url;
    }

    FakeUsb usb;
    usb.devices = {FakeUsb::printer(0x04b8, 0x0e15)};
    Config usb_config;
    usb_config.usb = {"04b8", "0e15"};
    EXPECT_EQ(printer_reachable(usb_config, usb), (Reachability{"usb", true}));
    usb_config.usb = {};
    EXPECT_EQ(printer_reachable(usb_config, usb), (Reachability{"usb", false}));

    Config queue = network(listener.address());
    queue.windows_printer = "Kassa 1";
    EXPECT_EQ(printer_reachable(queue), (Reachability{"windows", false}));
}

}  // namespace
