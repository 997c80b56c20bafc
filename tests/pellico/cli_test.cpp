#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pellico/src/cli.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using pellico::Cli;
using testing_support::TempDir;

base::Result<Cli, pellico::command_line::Exit> parse(std::vector<std::string> args) {
    return Cli::parse(args);
}

TEST(pellico_cli, no_arguments_give_the_defaults_of_the_table) {
    const auto cli = parse({});
    ASSERT_TRUE(cli);
    EXPECT_EQ(cli->usb_vendor, "");
    EXPECT_EQ(cli->usb_product, "");
    EXPECT_FALSE(cli->usb_list);
    EXPECT_EQ(cli->dialect, "escpos");
    EXPECT_EQ(cli->net_printer, std::nullopt);
    EXPECT_EQ(cli->windows_printer, std::nullopt);
    EXPECT_FALSE(cli->windows_printer_list);
    EXPECT_EQ(cli->config, std::nullopt);
    EXPECT_EQ(cli->worldline, std::nullopt);
    EXPECT_EQ(cli->worldline_width_chars, 34u);
    EXPECT_EQ(cli->serial_port, "/dev/ttyUSB0");
    EXPECT_EQ(cli->serial_baud, 9600u);
    EXPECT_EQ(cli->ws, "127.0.0.1:8765");
    EXPECT_EQ(cli->ws_allow, std::nullopt);
    EXPECT_EQ(cli->http, ":8080");
    EXPECT_EQ(cli->width, 576u);
    EXPECT_FALSE(cli->cut);
    EXPECT_FALSE(cli->no_cut);
    EXPECT_EQ(cli->feed, 4u);
    EXPECT_FALSE(cli->verbose);
    EXPECT_EQ(cli->till_http, std::nullopt);
    EXPECT_EQ(cli->device_type, "scanner");
    EXPECT_EQ(cli->asset_dir, "assets");
    EXPECT_EQ(cli->export_dir, "export");
    EXPECT_FALSE(cli->migrate_export);
    EXPECT_FALSE(cli->serial_only);
    EXPECT_FALSE(cli->printer_only);
    EXPECT_FALSE(cli->serial_http);
    EXPECT_EQ(cli->cleancash_serial_port, std::nullopt);
    EXPECT_EQ(cli->cleancash_serial_baud, 9600u);
    EXPECT_EQ(cli->cleancash_ws, "127.0.0.1:8766");
    EXPECT_EQ(cli->drawer_status_log, std::nullopt);
}

TEST(pellico_cli, every_option_reaches_its_field) {
    const auto cli = parse({"--usb-vendor",
                            "04b8",
                            "--usb-product=0202",
                            "--usb-list",
                            "--dialect",
                            "star",
                            "--net-printer",
                            "192.168.1.50",
                            "--windows-printer",
                            "Kvitto",
                            "--windows-printer-list",
                            "--config",
                            "p.json",
                            "--worldline",
                            "keys.json",
                            "--worldline-width-chars",
                            "42",
                            "--serial-port",
                            "/dev/ttyACM0",
                            "--serial-baud",
                            "38400",
                            "--ws",
                            "127.0.0.1:1",
                            "--ws-allow",
                            "192.0.2.7,192.0.2.8",
                            "--http",
                            ":9000",
                            "--width",
                            "384",
                            "--cut",
                            "--feed",
                            "7",
                            "--verbose",
                            "--till-http",
                            "http://127.0.0.1:8090",
                            "--device-type",
                            "rfid",
                            "--asset-dir",
                            "a",
                            "--export-dir",
                            "e",
                            "--migrate-export",
                            "--serial-only",
                            "--printer-only",
                            "--serial-http",
                            "--cleancash-serial-port",
                            "/dev/ttymxc3",
                            "--cleancash-serial-baud",
                            "19200",
                            "--cleancash-ws",
                            ":1",
                            "--drawer-status-log",
                            "d.log"});
    ASSERT_TRUE(cli) << cli.error().text;
    EXPECT_EQ(cli->usb_vendor, "04b8");
    EXPECT_EQ(cli->usb_product, "0202");
    EXPECT_TRUE(cli->usb_list);
    EXPECT_EQ(cli->dialect, "star");
    EXPECT_EQ(cli->net_printer, "192.168.1.50");
    EXPECT_EQ(cli->windows_printer, "Kvitto");
    EXPECT_TRUE(cli->windows_printer_list);
    EXPECT_EQ(cli->config, "p.json");
    EXPECT_EQ(cli->worldline, "keys.json");
    EXPECT_EQ(cli->worldline_width_chars, 42u);
    EXPECT_EQ(cli->serial_port, "/dev/ttyACM0");
    EXPECT_EQ(cli->serial_baud, 38400u);
    EXPECT_EQ(cli->ws, "127.0.0.1:1");
    EXPECT_EQ(cli->ws_allow, "192.0.2.7,192.0.2.8");
    EXPECT_EQ(cli->http, ":9000");
    EXPECT_EQ(cli->width, 384u);
    EXPECT_TRUE(cli->cut);
    EXPECT_EQ(cli->feed, 7u);
    EXPECT_TRUE(cli->verbose);
    EXPECT_EQ(cli->till_http, "http://127.0.0.1:8090");
    EXPECT_EQ(cli->device_type, "rfid");
    EXPECT_EQ(cli->asset_dir, "a");
    EXPECT_EQ(cli->export_dir, "e");
    EXPECT_TRUE(cli->migrate_export);
    EXPECT_TRUE(cli->serial_only);
    EXPECT_TRUE(cli->printer_only);
    EXPECT_TRUE(cli->serial_http);
    EXPECT_EQ(cli->cleancash_serial_port, "/dev/ttymxc3");
    EXPECT_EQ(cli->cleancash_serial_baud, 19200u);
    EXPECT_EQ(cli->cleancash_ws, ":1");
    EXPECT_EQ(cli->drawer_status_log, "d.log");
}

TEST(pellico_cli, refused_command_lines_end_with_status_2) {
    const std::vector<std::vector<std::string>> refused = {
        {"--width", "1", "--width", "2"},
        {"--cut", "--cut"},
        {"--serial-baud", "-1"},
        {"--serial-baud", "4294967296"},
        {"--serial-baud", "9600baud"},
        {"--serial-baud", "0x10"},
        {"--serial-baud", " 10"},
        {"--serial-baud", ""},
        {"--serial-baud", "+"},
        {"--serial-baud=-1"},
        {"--worldline-width-chars", "18446744073709551616"},
        {"--config", ""},
        {"--asset-dir="},
        {"--USB-LIST"},
        {"-v"},
        {"--help=1"},
        {"--width"},
        {"--drawer-status-log"},
        {"--feed", "--cut"},
        {"--cut=yes"},
        {"pellico.json"},
        {"--"},
    };
    for (const auto& args : refused) {
        const auto cli = parse(args);
        ASSERT_FALSE(cli) << args.front();
        EXPECT_EQ(cli.error().status, 2) << args.front();
        EXPECT_TRUE(cli.error().text.starts_with("error: ")) << cli.error().text;
    }
}

TEST(pellico_cli, accepted_edge_values) {
    using Read = std::function<std::string(const Cli&)>;
    const auto number = [](auto field) {
        return Read([field](const Cli& c) { return std::to_string(c.*field); });
    };
    struct Case {
        std::vector<std::string> args;
        Read read;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"--usb-vendor", ""}, [](const Cli& c) { return c.usb_vendor; }, ""},
        {{"--width", "0"}, number(&Cli::width), "0"},
        {{"--serial-baud", "+12"}, number(&Cli::serial_baud), "12"},
        {{"--serial-baud", "4294967295"}, number(&Cli::serial_baud), "4294967295"},
        {{"--feed=3"}, number(&Cli::feed), "3"},
        {{"--worldline-width-chars", "18446744073709551615"},
         number(&Cli::worldline_width_chars),
         "18446744073709551615"},
        {{"--ws", ""}, [](const Cli& c) { return c.ws; }, ""},
        {{"--device-type="}, [](const Cli& c) { return c.device_type; }, ""},
        {{"--net-printer=-x"}, [](const Cli& c) { return c.net_printer.value_or("(none)"); }, "-x"},
    };
    for (const auto& c : cases) {
        const auto cli = parse(c.args);
        ASSERT_TRUE(cli) << c.args.front() << ": " << cli.error().text;
        EXPECT_EQ(c.read(*cli), c.expected) << c.args.front();
    }
}

TEST(pellico_cli, the_later_of_cut_and_no_cut_is_in_force) {
    const auto off = parse({"--cut", "--no-cut"});
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->cut);
    EXPECT_TRUE(off->no_cut);

    const auto on = parse({"--no-cut", "--cut"});
    ASSERT_TRUE(on);
    EXPECT_TRUE(on->cut);
    EXPECT_FALSE(on->no_cut);

    const auto again = parse({"--cut", "--no-cut", "--cut"});
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->cut);
}

TEST(pellico_cli, long_help_matches_the_transcribed_texts) {
    const auto help = parse({"--help"});
    ASSERT_FALSE(help);
    EXPECT_EQ(help.error().status, 0);
    EXPECT_EQ(help.error().text, TempDir::read(VEXO_SOURCE_DIR "/tests/pellico/golden/help.txt"));
}

TEST(pellico_cli, short_help_has_the_one_line_about_and_the_same_options) {
    const auto short_help = parse({"--width", "3", "-h"});
    ASSERT_FALSE(short_help);
    EXPECT_EQ(short_help.error().status, 0);
    const std::string about = "pellico - USB ESC/POS printer + Serial<->WebSocket bridge\n";
    const std::string& text = short_help.error().text;
    ASSERT_TRUE(text.starts_with(about + "\nUsage: pellico [OPTIONS]\n")) << text;

    const std::string long_text = parse({"--help"}).error().text;
    const auto options = long_text.find("\nUsage:");
    EXPECT_EQ(text.substr(about.size()), long_text.substr(options));
}

TEST(pellico_cli, normalize_bind_addr_binds_every_interface_for_a_bare_port) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {":8766", "0.0.0.0:8766"},    {":", "0.0.0.0:"}, {"127.0.0.1:8765", "127.0.0.1:8765"},
        {"[::1]:8765", "[::1]:8765"}, {"", ""},          {"8765", "8765"},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(pellico::normalize_bind_addr(given), expected) << given;
}

TEST(pellico_cli, the_tills_let_into_the_bridges_are_a_comma_separated_list) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"", {}},
        {"192.0.2.7", {"192.0.2.7"}},
        {" 192.0.2.7 , ,fd00::7,", {"192.0.2.7", "fd00::7"}},
    };
    for (const auto& [given, expected] : cases) EXPECT_EQ(pellico::address_list(given), expected) << given;
}

}  // namespace
