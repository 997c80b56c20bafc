#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pellico/src/app_state.hpp"
#include "pellico/src/print_dispatch.hpp"
#include "tests/pellico/fake_usb.hpp"
#include "tests/pellico/fixtures.hpp"
#include "tests/pellico/printer_listeners.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using pellico::config::Config;

// A PNG of one black dot.
const std::string one_dot_png(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x00"
    "\x00\x00\x00\x3a\x7e\x9b\x55\x00\x00\x00\x0a\x49\x44\x41\x54\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01\x48"
    "\xaf\xa4\x71\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    67);

// Targets by letter: L the Worldline terminal, W the Windows queue, N the
// network printer, U the USB printer (used when none of the others is set).
Config with_targets(const std::string& targets, std::uint16_t refused_port) {
    Config c;
    c.usb = {"04b8", "0e15"};
    c.options.dialect = pellico::config::Dialect::StarPrnt;  // the dialect with a drawer command
    if (targets.find('L') != std::string::npos) {
        c.worldline =
            samport::SamportConfig{"http://127.0.0.1:" + std::to_string(refused_port) + "/api", "k", "s"};
    }
    if (targets.find('W') != std::string::npos) c.windows_printer = "Kassa 1";
    if (targets.find('N') != std::string::npos) c.net_printer = "127.0.0.1:" + std::to_string(refused_port);
    return c;
}

// The target a failure text comes from; X for the drawer's refusal of USB and terminal.
char target_of(const std::string& e) {
    const auto starts = [&e](const char* prefix) { return e.rfind(prefix, 0) == 0; };
    if (starts("kortterminalen") || starts("Worldline-terminalens")) return 'L';
    if (starts("--windows-printer")) return 'W';
    if (starts("connect to printer at")) return 'N';
    if (starts("open USB printer:")) return 'U';
    if (starts("opening the cash drawer needs")) return 'X';
    return '?';
}

char target_of(const pellico::http_server::Status& result) {
    return result.ok() ? '?' : target_of(result.error());
}

char target_of(const pellico::http_server::JobStatus& result) {
    return result.ok() ? '?' : target_of(result.error().message);
}

char first_of(const std::string& order, const std::string& targets) {
    for (const char t : order) {
        if (t == 'U' || targets.find(t) != std::string::npos) return t;
    }
    return 'X';
}

TEST(printer_config, each_operation_takes_the_first_target_in_its_own_order) {
    testing_support::FakeUsb usb;  // no device: the USB target fails to open
    const std::span<const std::uint8_t> png(reinterpret_cast<const std::uint8_t*>(one_dot_png.data()),
                                            one_dot_png.size());
    const auto port = testing_support::free_port();
    const auto layout =
        pellico::receipt_layout_types::from_json_text(pellico_test::fixture("qr_receipt.json")).value();
    struct Operation {
        std::string name;
        std::string order;
        std::function<char(const Config&)> run;
    };
    const std::vector<Operation> operations = {
        {"layout", "LWNU",
         [&](const Config& c) {
             return target_of(pellico::http_server::print_receipt_layout(layout, c, c.options, usb));
         }},
        {"image", "LWNU",
         [&](const Config& c) {
             return target_of(pellico::http_server::print_bytes(png, c, c.options, usb));
         }},
        {"feed and cut", "WLNU",
         [&](const Config& c) { return target_of(pellico::http_server::feed_and_cut(1, true, c, usb)); }},
        {"drawer", "WNX", [&](const Config& c) { return target_of(pellico::http_server::open_drawer(c)); }},
        {"reachability", "LWNU",
         [&](const Config& c) {
             const auto kind = pellico::http_server::printer_reachable(c, usb).kind;
             return kind == "worldline" ? 'L' : kind == "windows" ? 'W' : kind == "network" ? 'N' : 'U';
         }},
    };
    for (const std::string targets : {"", "L", "W", "N", "LW", "LN", "WN", "LWN"}) {
        const Config config = with_targets(targets, port);
        for (const auto& op : operations) {
            EXPECT_EQ(op.run(config), first_of(op.order, targets)) << op.name << " with targets " << targets;
        }
    }
}

TEST(printer_config, a_snapshot_keeps_its_values_while_the_live_configuration_is_replaced) {
    Config first;
    first.net_printer = "10.0.0.5";
    first.options.feed = 2;
    const pellico::http_server::AppState state{std::make_shared<pellico::config::LiveConfig>(first), {}};

    const Config snapshot = state.cfg();
    Config second = first;
    second.net_printer = "10.0.0.6";
    second.options.feed = 7;
    state.config->replace(second);

    EXPECT_EQ(snapshot, first);
    EXPECT_EQ(state.cfg(), second);
}

}  // namespace
