#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pellico/src/net_printer.hpp"
#include "pellico/src/runtime.hpp"
#include "pellico/src/serial_port.hpp"
#include "pellico/src/serial_printer.hpp"
#include "pellico/src/usb_printer.hpp"
#include "pellico/src/win_spool.hpp"
#include "tests/pellico/fake_usb.hpp"
#include "tests/pellico/printer_listeners.hpp"
#include "tests/support/pty_pair.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using pellico::config::Dialect;
using pellico::config::PrintOptions;
using pellico::config::UsbConfig;
using pellico::net_printer::RawPrinter;
using pellico::usb_printer::UsbPrinter;
using testing::StartsWith;
using testing_support::FakeUsb;

std::string text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

PrintOptions options(Dialect dialect, std::uint32_t feed = 4) {
    PrintOptions o;
    o.dialect = dialect;
    o.feed = feed;
    return o;
}

// The row counts of the GS v 0 commands in an ESC/POS stream after 1B 40.
std::vector<unsigned> escpos_band_rows(const std::string& stream, std::size_t row_bytes) {
    std::vector<unsigned> rows;
    for (std::size_t at = 2; at + 8 <= stream.size();) {
        EXPECT_EQ(stream.substr(at, 4), std::string("\x1D\x76\x30\x00", 4));
        EXPECT_EQ(static_cast<unsigned char>(stream[at + 4]) | static_cast<unsigned char>(stream[at + 5])
                                                                   << 8,
                  row_bytes);
        const unsigned n =
            static_cast<unsigned char>(stream[at + 6]) | static_cast<unsigned char>(stream[at + 7]) << 8;
        rows.push_back(n);
        at += 8 + n * row_bytes;
    }
    return rows;
}

TEST(transport_network, cut_feeds_then_cuts_in_escpos_and_cuts_alone_in_starprnt) {
    auto escpos = RawPrinter::in_memory(options(Dialect::EscPos, 4));
    ASSERT_TRUE(escpos.cut());
    EXPECT_EQ(text(escpos.take_buffer()), std::string("\x1B\x40\x0A\x0A\x0A\x0A\x1B\x69"));

    auto star = RawPrinter::in_memory(options(Dialect::StarPrnt, 4));
    ASSERT_TRUE(star.cut());
    EXPECT_EQ(text(star.take_buffer()), std::string("\x1B\x40\x1B\x64\x03"));
}

TEST(transport_network, drawer_only_in_starprnt) {
    auto escpos = RawPrinter::in_memory(options(Dialect::EscPos));
    const auto refused = escpos.open_drawer();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no cash drawer command for ESC/POS printers yet - use --dialect star");
    EXPECT_EQ(text(escpos.take_buffer()), std::string("\x1B\x40"));

    auto star = RawPrinter::in_memory(options(Dialect::StarPrnt));
    ASSERT_TRUE(star.open_drawer());
    EXPECT_EQ(text(star.take_buffer()), std::string("\x1B\x40\x1B\x07\x14\x14\x07"));
}

TEST(transport_network, feed_writes_line_feeds) {
    auto printer = RawPrinter::in_memory(options(Dialect::EscPos));
    ASSERT_TRUE(printer.feed(3));
    ASSERT_TRUE(printer.feed(0));
    EXPECT_EQ(text(printer.take_buffer()), std::string("\x1B\x40\x0A\x0A\x0A"));
}

TEST(transport_network, escpos_raster_goes_in_bands_of_at_most_2000_rows) {
    const std::vector<std::uint8_t> raster(72 * 4500, 0x5A);
    auto printer = RawPrinter::in_memory(options(Dialect::EscPos));
    ASSERT_TRUE(printer.print_image_chunked(raster, 576, 4500));
    const auto stream = text(printer.take_buffer());
    EXPECT_EQ(stream.size(), 2 + 3 * 8 + raster.size());
    EXPECT_EQ(escpos_band_rows(stream, 72), (std::vector<unsigned>{2000, 2000, 500}));
}

TEST(transport_network, empty_raster_sends_nothing_and_short_raster_is_refused_before_sending) {
    auto printer = RawPrinter::in_memory(options(Dialect::EscPos));
    EXPECT_TRUE(printer.print_image_chunked({}, 576, 0));
    EXPECT_TRUE(printer.print_image_chunked({}, 0, 10));
    const std::vector<std::uint8_t> short_raster(72 * 2500 - 1, 0);
    const auto refused = printer.print_image_chunked(short_raster, 576, 2500);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "raster of 179999 bytes is too short for 2500 rows of 72 bytes");
    EXPECT_EQ(text(printer.take_buffer()), std::string("\x1B\x40"));
}

TEST(transport_network, starprnt_banding_ends_at_the_end_of_a_short_raster) {
    const std::vector<std::uint8_t> raster(72 * 2100, 0x01);  // 2500 rows claimed
    auto printer = RawPrinter::in_memory(options(Dialect::StarPrnt));
    ASSERT_TRUE(printer.print_image_chunked(raster, 576, 2500));
    const auto stream = text(printer.take_buffer());
    // 1B 40, a band of 2000 rows, and one of 500 rows holding the 100 rows left.
    EXPECT_EQ(stream.size(), 2 + 9 + 72 * 2000 + 9 + 72 * 100);
    EXPECT_EQ(stream.substr(2, 9), std::string("\x1B\x1D\x53\x01\x48\x00\xD0\x07\x00", 9));
    EXPECT_EQ(stream.substr(2 + 9 + 72 * 2000, 9), std::string("\x1B\x1D\x53\x01\x48\x00\xF4\x01\x00", 9));
}

TEST(transport_network, verbose_logs_every_write) {
    testing::internal::CaptureStderr();
    auto o = options(Dialect::EscPos);
    o.verbose = true;
    auto printer = RawPrinter::in_memory(o);
    (void)printer.feed(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[NET] sending 2 bytes\n[NET] sending 1 bytes\n");
}

TEST(transport_network, verbose_open_of_a_network_printer_logs_the_init) {
    testing_support::RecordingPrinter listener;
    auto o = options(Dialect::EscPos);
    o.verbose = true;
    testing::internal::CaptureStderr();
    {
        auto printer = RawPrinter::open(listener.address(), o);
        ASSERT_TRUE(printer) << printer.error();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[NET] sending 2 bytes\n");
    ASSERT_TRUE(listener.wait_closed(1));
    EXPECT_EQ(listener.received(), (std::vector<std::string>{"\x1B\x40"}));
}

TEST(transport_network, writes_reach_a_socat_printer) {
    testing_support::TempDir dir;
    testing_support::SocatPrinter socat(dir.path() / "cap.bin");
    ASSERT_TRUE(socat.running());
    {
        auto printer = RawPrinter::open(socat.address(), options(Dialect::EscPos));
        ASSERT_TRUE(printer) << printer.error();
        ASSERT_TRUE(printer->write(bytes_of("hej\n")));
    }
    EXPECT_EQ(socat.captured(6), "\x1B\x40hej\n");
}

TEST(transport_network, addresses_without_a_colon_get_port_9100) {
    EXPECT_EQ(pellico::net_printer::with_default_port("skrivare.local"), "skrivare.local:9100");
    EXPECT_EQ(pellico::net_printer::with_default_port("10.0.0.5:9101"), "10.0.0.5:9101");
    EXPECT_EQ(pellico::net_printer::with_default_port("::1"), "::1");
}

TEST(transport_network, open_failures) {
    const auto refused_port = testing_support::free_port();
    const auto refused =
        RawPrinter::open("127.0.0.1:" + std::to_string(refused_port), options(Dialect::EscPos));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "connect to printer at 127.0.0.1:" + std::to_string(refused_port) +
                                   ": Connection refused (is it switched on, and is the address right?)");

    // A bare IPv6 address is not completed and fails at resolving.
    const auto bare = RawPrinter::open("::1", options(Dialect::EscPos));
    ASSERT_FALSE(bare);
    EXPECT_THAT(bare.error(), StartsWith("resolve printer address \"::1\": "));

    const auto bad_port = RawPrinter::open("127.0.0.1:99999", options(Dialect::EscPos));
    ASSERT_FALSE(bad_port);
    EXPECT_EQ(bad_port.error(), "resolve printer address \"127.0.0.1:99999\": invalid port value");
}

TEST(transport_network, a_printer_that_reads_nothing_fails_the_write_after_the_time_out) {
    testing_support::DeafPrinter deaf;
    auto printer = RawPrinter::open(deaf.address(), options(Dialect::EscPos));
    ASSERT_TRUE(printer) << printer.error();
    const std::vector<std::uint8_t> raster(72 * 100000, 0xFF);
    const auto result = printer->print_image_chunked(raster, 576, 100000);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), StartsWith("network print write: "));
}

// USB, on a scripted host.

TEST(transport_usb, open_claims_interface_0_and_initialises) {
    FakeUsb usb;
    usb.devices = {FakeUsb::printer(0x1234, 0x0001), FakeUsb::printer(0x04b8, 0x0e15)};
    {
        auto printer = UsbPrinter::open({"04B8", "0e15"}, options(Dialect::StarPrnt), usb);
        ASSERT_TRUE(printer) << printer.error();
        ASSERT_TRUE(printer->cut());
    }
    EXPECT_EQ(usb.log, (std::vector<std::string>{"open", "claim 0", "write 1 2", "write 1 1", "write 1 1",
                                                 "write 1 1", "write 1 1", "write 1 2", "close"}));
    // ESC/POS whatever the dialect.
    EXPECT_EQ(usb.written, std::string("\x1B\x40\x0A\x0A\x0A\x0A\x1B\x69"));
}

TEST(transport_usb, an_unconfigured_printer_gets_its_first_configuration) {
    FakeUsb usb;
    auto device = FakeUsb::printer(0x04b8, 0x0e15);
    device.configs.front().value = 3;
    device.active.reset();
    usb.devices = {device};
    auto printer = UsbPrinter::open({"04b8", "0e15"}, options(Dialect::EscPos), usb);
    ASSERT_TRUE(printer) << printer.error();
    EXPECT_EQ(usb.log, (std::vector<std::string>{"open", "set_config 3", "claim 0", "write 1 2"}));
}

TEST(transport_usb, writes_go_in_transfers_of_at_most_4096_bytes) {
    FakeUsb usb;
    usb.devices = {FakeUsb::printer(0x04b8, 0x0e15)};
    auto printer = UsbPrinter::open({"04b8", "0e15"}, options(Dialect::EscPos), usb);
    ASSERT_TRUE(printer) << printer.error();
    usb.log.clear();
    ASSERT_TRUE(printer->write(std::vector<std::uint8_t>(10000, 0x41)));
    EXPECT_EQ(usb.log, (std::vector<std::string>{"write 1 4096", "write 1 4096", "write 1 1808"}));
}

TEST(transport_usb, raster_in_escpos_bands) {
    FakeUsb usb;
    usb.devices = {FakeUsb::printer(0x04b8, 0x0e15)};
    auto printer = UsbPrinter::open({"04b8", "0e15"}, options(Dialect::StarPrnt), usb);
    ASSERT_TRUE(printer) << printer.error();
    const std::vector<std::uint8_t> raster(48 * 4500, 0x11);
    ASSERT_TRUE(printer->print_image_chunked(raster, 384, 4500));
    EXPECT_EQ(escpos_band_rows(usb.written, 48), (std::vector<unsigned>{2000, 2000, 500}));
}

TEST(transport_usb, open_failures) {
    struct Case {
        std::string name;
        UsbConfig ids;
        std::function<void(FakeUsb&)> setup;
        std::string error;
    };
    const auto endpoint_on_interface_1 = [](FakeUsb& usb) {
        usb.devices.front().active =
            FakeUsb::config_with({{0, {{0x81, false, true}}}, {1, {{0x02, true, true}}}});
    };
    const std::vector<Case> cases = {
        {"prefix", {"0x04b8", "0e15"}, {}, "invalid vendor ID \"0x04b8\": invalid digit found in string"},
        {"empty vendor", {"", "0e15"}, {}, "invalid vendor ID \"\": empty ID"},
        {"big product",
         {"04b8", "10000"},
         {},
         "invalid product ID \"10000\": number too large to fit in target type"},
        {"enumerate",
         {"04b8", "0e15"},
         [](FakeUsb& u) { u.enumerate_error = "Access denied"; },
         "enumerate USB: Access denied"},
        {"absent", {"04b8", "0e16"}, {}, "USB printer 04b8:0e16 not found (is it plugged in?)"},
        {"open",
         {"04b8", "0e15"},
         [](FakeUsb& u) { u.devices.front().open_error = "Access denied"; },
         "open USB device 04b8:0e15: Access denied"},
        {"no configurations",
         {"04b8", "0e15"},
         [](FakeUsb& u) {
             u.devices.front().active.reset();
             u.devices.front().configs.clear();
         },
         "USB printer has no configurations at all"},
        {"no bulk out",
         {"04b8", "0e15"},
         [](FakeUsb& u) {
             u.devices.front().active =
                 FakeUsb::config_with({{0, {{0x81, false, true}, {0x02, true, false}}}});
         },
         "no bulk OUT endpoint found on USB printer"},
        {"claim",
         {"04b8", "0e15"},
         [](FakeUsb& u) { u.devices.front().claim_error = "Resource busy"; },
         "claim USB interface: Resource busy"},
        {"endpoint elsewhere",
         {"04b8", "0e15"},
         endpoint_on_interface_1,
         "open bulk OUT endpoint: endpoint 0x02 belongs to interface 1, not 0"},
        {"init",
         {"04b8", "0e15"},
         [](FakeUsb& u) { u.devices.front().write_error = "Operation timed out"; },
         "printer init failed: USB write: Operation timed out"},
    };
    for (const auto& c : cases) {
        FakeUsb usb;
        usb.devices = {FakeUsb::printer(0x04b8, 0x0e15)};
        if (c.setup) c.setup(usb);
        const auto printer = UsbPrinter::open(c.ids, options(Dialect::EscPos), usb);
        ASSERT_FALSE(printer) << c.name;
        EXPECT_EQ(printer.error(), c.error) << c.name;
        // A failed open leaves nothing open.
        EXPECT_EQ(std::count(usb.log.begin(), usb.log.end(), "open"),
                  std::count(usb.log.begin(), usb.log.end(), "close"))
            << c.name;
    }
}

std::string listing(FakeUsb& usb, pellico::usb_printer::Status* status = nullptr) {
    std::FILE* out = std::tmpfile();
    const auto result = pellico::usb_printer::list_usb_printers(usb, out);
    if (status != nullptr) *status = result;
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    std::fclose(out);
    return text;
}

TEST(transport_usb, list_usb_printers_prints_the_device_table) {
    FakeUsb usb;
    usb.devices = {FakeUsb::printer(0x04b8, 0x0e15), FakeUsb::printer(0x1d6b, 0x0002)};
    usb.devices[1].info.device_class = 9;
    usb.devices[1].info.manufacturer = "";
    usb.devices[1].info.product_name = "";
    EXPECT_EQ(listing(usb),
              "USB devices (potential printers have class=07 or look like receipt printers):\n"
              "  VENDOR   PRODUCT  CLASS  NAME\n"
              "  04b8    0e15    7      Kvitto AB TM-80\n"
              "  1d6b    0002    9      \n"
              "\n"
              "To use a printer, pass its IDs:\n"
              "  pellico --usb-vendor <VENDOR> --usb-product <PRODUCT>\n");

    usb.enumerate_error = "No such device";
    pellico::usb_printer::Status status;
    EXPECT_EQ(listing(usb, &status),
              "USB devices (potential printers have class=07 or look like receipt printers):\n"
              "  VENDOR   PRODUCT  CLASS  NAME\n");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "enumerate USB: No such device");
}

TEST(transport_usb, presence_needs_both_ids_parsed_and_connected) {
    FakeUsb usb;
    usb.devices = {FakeUsb::printer(0x04b8, 0x0e15)};
    EXPECT_TRUE(pellico::usb_printer::is_usb_printer_present({"04b8", "0E15"}, usb));
    EXPECT_FALSE(pellico::usb_printer::is_usb_printer_present({"04b8", "0e16"}, usb));
    EXPECT_FALSE(pellico::usb_printer::is_usb_printer_present({"", ""}, usb));
    EXPECT_FALSE(pellico::usb_printer::is_usb_printer_present({"0x04b8", "0e15"}, usb));
    usb.enumerate_error = "No such device";
    EXPECT_FALSE(pellico::usb_printer::is_usb_printer_present({"04b8", "0e15"}, usb));
}

TEST(transport_usb, devices_list_with_their_ids_class_and_name) {
    FakeUsb usb;
    usb.devices = {FakeUsb::printer(0x04b8, 0x0e15)};
    const auto devices = pellico::usb_printer::usb_devices(usb);
    ASSERT_TRUE(devices);
    EXPECT_EQ(*devices,
              (std::vector<pellico::usb_printer::UsbDevice>{{"04b8", "0e15", 7, "Kvitto AB TM-80"}}));
}

TEST(transport_serial, feed_and_cut_bytes) {
    using pellico::serial_printer::feed_and_cut_bytes;
    EXPECT_EQ(text(feed_and_cut_bytes(3, false)), "\n\n\n");
    EXPECT_EQ(text(feed_and_cut_bytes(3, true)), "\n\n\n\n\n\n\n\x1B\x69");
    EXPECT_EQ(text(feed_and_cut_bytes(0, true)), "\n\n\n\n\x1B\x69");
    EXPECT_EQ(text(feed_and_cut_bytes(0, false)), "");
}

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return out;
}

TEST(transport_serial, a_64_kib_write_arrives_whole) {
    testing_support::TempDir dir;
    testing_support::PtyPair line(dir.path() / "printer", dir.path() / "far");
    ASSERT_TRUE(line.plug());
    testing_support::FarEnd far(line.far());
    ASSERT_TRUE(far.is_open());
    const auto bytes = pattern(64 * 1024);
    std::string got;
    std::thread reader([&] { got = far.read(bytes.size()); });
    auto runtime = pellico::runtime::Runtime::start();
    ASSERT_TRUE(runtime);
    const auto written = (*runtime)->block_on(
        pellico::serial_printer::write_to_serial_printer(line.device().string(), 115200, bytes));
    reader.join();
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(got, text(bytes));
}

TEST(transport_serial, nothing_to_write_succeeds_and_a_held_port_is_refused) {
    testing_support::TempDir dir;
    testing_support::PtyPair line(dir.path() / "printer", dir.path() / "far");
    ASSERT_TRUE(line.plug());
    auto runtime = pellico::runtime::Runtime::start();
    ASSERT_TRUE(runtime);
    const auto port = line.device().string();
    const auto empty = (*runtime)->block_on(pellico::serial_printer::write_to_serial_printer(port, 9600, {}));
    EXPECT_TRUE(empty) << empty.error();

    auto held = pellico::serial_port::open((*runtime)->executor(), port, 9600);
    ASSERT_TRUE(held) << held.error();
    const auto refused =
        (*runtime)->block_on(pellico::serial_printer::write_to_serial_printer(port, 9600, {0x0A}));
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), StartsWith("open " + port + ": "));

    const auto missing = (*runtime)->block_on(
        pellico::serial_printer::write_to_serial_printer((dir.path() / "none").string(), 9600, {0x0A}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "open " + (dir.path() / "none").string() + ": No such file or directory");
}

TEST(transport_windows, queues_exist_only_on_windows) {
    const auto queues = pellico::win_spool::list();
    ASSERT_FALSE(queues);
    EXPECT_EQ(queues.error(), "skrivarköer finns bara på Windows");
}

}  // namespace
