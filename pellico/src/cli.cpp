#include "pellico/src/cli.hpp"

#include <algorithm>
#include <cctype>
#include <type_traits>
#include <variant>

#include "base/src/utf8.hpp"

namespace pellico {
namespace {

using command_line::ValueKind;

// The field an option fills; its type decides the option's kind.
using Field = std::variant<bool Cli::*, std::string Cli::*, std::optional<std::string> Cli::*,
                           std::filesystem::path Cli::*, std::optional<std::filesystem::path> Cli::*,
                           std::uint32_t Cli::*, std::uint64_t Cli::*>;

struct Option {
    const char* name;
    Field field;
    const char* help;
    const char* default_value = nullptr;
    const char* overrides_with = "";
};

// One row per option, in help order.
const Option options[] =
    {
        {"usb-vendor", &Cli::usb_vendor, "USB printer vendor ID (hex, e.g. 04b8)", ""},
        {"usb-product", &Cli::usb_product, "USB printer product ID (hex, e.g. 0202)", ""},
        {"usb-list", &Cli::usb_list, "List connected USB devices"},
        {"dialect", &Cli::dialect,
         R"x(Printer command language: "escpos" (default) or "star". A Star printer silently ignores ESC/POS graphics - see config::Dialect)x",
         "escpos"},
        {"net-printer", &Cli::net_printer,
         "Network ESC/POS printer on raw TCP, e.g. 192.168.1.50 or 192.168.1.50:9100 (port 9100 if omitted). "
         "Takes "
         "precedence over --usb-vendor/--usb-product when given"},
        {"windows-printer", &Cli::windows_printer,
         R"x(Windows skrivarkö att skriva till (namnet som i Windows inställningar), t.ex. "Kvittoskrivare". Skrivaren behåller sin drivrutin; jobben skickas som RAW. Går före --net-printer och USB)x"},
        {"windows-printer-list", &Cli::windows_printer_list, "Lista Windows skrivarköer och avsluta"},
        {"config", &Cli::config,
         "Skrivarvalet i en JSON-fil som inställningssidan /setup kan ändra (första lösenordet står i filen som "
         "miljövariabeln VEXO_INITIAL_PASSWORD_FILE anger). Finns filen "
         "inte "
         "skapas den från flaggorna. Filen går före skrivarflaggorna; HTTP-adress, serieport och kataloger "
         "styrs "
         "fortfarande av flaggorna"},
        {"worldline", &Cli::worldline,
         R"x(Worldline-terminalens skrivare: sökväg till nyckelfilen (`{"terminal_url", "integration_key", "secret_key"}`, samma som kassans config/worldline_keys.json). Skriver kvittot som text (och QR) - terminalen tar ingen grafik och har ingen kniv)x"},
        {"worldline-width-chars", &Cli::worldline_width_chars,
         "Tecken per rad på Worldline-terminalens skrivare. 34 uppmätt på Axium, 60 mm (2026-10-20)", "34"},
        {"serial-port", &Cli::serial_port, "Serial port device path", "/dev/ttyUSB0"},
        {"serial-baud", &Cli::serial_baud, "Serial port baud rate", "9600"},
        {"ws", &Cli::ws,
         "WebSocket address for serial bridge (e.g. :8765). This machine only by default: a control unit "
         "must not be reachable from the network",
         "127.0.0.1:8765"},
        {"ws-allow", &Cli::ws_allow,
         "Addresses of tills on other machines that may use the serial bridges, comma-separated (e.g. "
         "192.168.1.20). Without it only programs of this machine may, whatever address the bridge listens on"},
        {"http", &Cli::http, "HTTP server address for print jobs", ":8080"},
        {"width", &Cli::width, "Paper width in pixels (80mm=576, 58mm=384)", "576"},
        {"cut", &Cli::cut, "Cut paper after printing", nullptr, "no-cut"},
        {"no-cut", &Cli::no_cut,
         "Don't cut paper after printing (now the default - see --cut's own doc on why)", nullptr, "cut"},
        {"feed", &Cli::feed, "Lines to feed before cut", "4"},
        {"verbose", &Cli::verbose, "Verbose logging"},
        {"till-http", &Cli::till_http,
         "morvane HTTP base URL to forward device events to (e.g. http://127.0.0.1:8090) - Orvid's own "
         "request, "
         "2026-09-17/18: a serial input device (a barcode scanner, magstripe reader, or RFID reader - see "
         "`--device-type` below; a Datalogic Heron HD3130 in USB-CDC mode is the first confirmed scanner, "
         "see "
         "docs/barcode_scanners/) read off `--serial-port` gets each scanned/read line forwarded to Till via "
         "`POST "
         "<url>/device_event`. Absent (the default) means the device-forwarder task doesn't run at all - "
         "this is a "
         "genuinely optional feature, not always-on. Originally `--till-ws` (a WebSocket URL) - renamed "
         "2026-09-18 when "
         "the transport switched to plain HTTP, see scanner_forward's own doc on why"},
        {"device-type", &Cli::device_type,
         R"x(What kind of device is attached on `--serial-port`, forwarded as `device_type` in every `POST /device_event` sent to `--till-http` - Orvid's own design (2026-09-18): one `pellico` process per physical serial device (never one process multiplexing several ports), each telling `morvane` what it is via this flag. Every device type behaves identically on `Till`'s own side today (see `Till::device_event`'s own doc) - this flag exists so `morvane` CAN tell them apart once a real per-type handler exists, not because anything different happens yet. Only meaningful alongside `--till-http`; defaults to "scanner" (the only type built and tested against real hardware so far))x",
         "scanner"},
        {"asset-dir", &Cli::asset_dir,
         "Where to store printer assets (the shop logo) - see `assets`'s own doc for why they live with the "
         "printer "
         "process rather than with the till. Created on first upload; nothing is read from it until "
         "something has been "
         "uploaded",
         "assets"},
        {"export-dir", &Cli::export_dir,
         "Where exported bookkeeping documents are kept - the SIE file the till POSTs to `/export/:name` and "
         "the voucher "
         "PDF rendered here. Orvid's own call, 2026-10-05: the till and this process may be on different "
         "machines, so a "
         "voucher's two files can only end up together if the archive lives on ONE of them. Created on first "
         "export",
         "export"},
        {"migrate-export", &Cli::migrate_export,
         "Move an older flat export archive into one directory per voucher, then exit. "
         "`voucher_z000009.si`/`.pdf` "
         "become `voucher_z000009/bokforing.si` + `verifikat.pdf` - see `export`'s own doc. Safe to run "
         "twice; it only "
         "moves files that are still flat"},
        {"serial-only", &Cli::serial_only, "Only run serial<->WebSocket bridge, no printer"},
        {"printer-only", &Cli::printer_only, "Only run HTTP print server, no serial bridge"},
        {"serial-http", &Cli::serial_http,
         "Run the HTTP print server against a SERIAL-attached printer (e.g. a CHD6800's own `/dev/ttymxc4`, "
         "see "
         "docs/chd6800_internal_printer.md) instead of USB - Orvid's own request, 2026-09-18: proves a "
         "Windows-side "
         "`morvane`/ `printer_http_sink` caller can reach a CHD6800's real printer over the network, before "
         "any "
         "config-file-driven setup exists (see `serial_http_server`'s own doc on scope). Renders via "
         "`escpos_text` "
         "(plain ESC/POS text, not a bitmap - too slow over a CHD6800's own confirmed 38400-baud link) and "
         "writes to "
         "`--serial-port`/`--serial-baud`. Mutually exclusive in spirit with `--printer-only`/the default "
         "USB path - "
         "takes priority if both are somehow given, since USB printing makes no sense for this mode's whole "
         "reason to "
         "exist"},
        {"cleancash-serial-port", &Cli::cleancash_serial_port,
         R"x(A SECOND serial port, for a CleanCash kontrollenhet wired separately from `--serial-port`'s own printer/scanner - e.g. a CHD6800's own `/dev/ttymxc3` (see docs/chd6800_internal_printer.md), confirmed 2026-09-18 to answer real CCSP `SIQ` queries. Only meaningful alongside `--serial-http` (Orvid's own request: "sätta upp den att lyssna på två portar" - one process, one for the printer's own HTTP endpoint, one for CleanCash's own WS bridge). Absent (the default) means no second port is opened at all)x"},
        {"cleancash-serial-baud", &Cli::cleancash_serial_baud,
         "Baud rate for `--cleancash-serial-port` - a CHD6800's own CleanCash port answered correctly at "
         "9600 with no "
         "`stty` tuning needed (unlike the printer's own port), unlike the printer's own 38400",
         "9600"},
        {"cleancash-ws", &Cli::cleancash_ws,
         "WebSocket address for the `--cleancash-serial-port` bridge - separate from `--ws` (the "
         "scanner/customer-display "
         "bridge's own port) since both can run in the same process at once",
         "127.0.0.1:8766"},
        {"drawer-status-log", &Cli::drawer_status_log, R"x(ON ICE (2026-09-04, Orvid's own call): claiming interface 0 for the listener collides with print jobs claiming the SAME interface for their own connection ("failed to open device (error 5)"), and no drawer open/close event was ever actually seen in the log file during a real open/close test - flag still parses so existing invocations don't break, but is now a no-op. See `drawer_status`'s own doc for the full story before touching this again)x"},
};

template <typename T>
constexpr ValueKind kind_of() {
    if constexpr (std::is_same_v<T, bool>)
        return ValueKind::Flag;
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return ValueKind::U32;
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return ValueKind::U64;
    else if constexpr (std::is_same_v<T, std::filesystem::path> ||
                       std::is_same_v<T, std::optional<std::filesystem::path>>)
        return ValueKind::NonEmptyText;
    else
        return ValueKind::Text;
}

std::string value_name_of(std::string_view option) {
    std::string name(option);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return c == '-' ? '_' : static_cast<char>(std::toupper(c)); });
    return name;
}

const char about[] = "pellico - USB ESC/POS printer + Serial<->WebSocket bridge";

const char long_about[] =
    "pellico - USB ESC/POS printer + Serial<->WebSocket bridge\n"
    "\n"
    "Runs two services simultaneously:\n"
    "  1. HTTP server  - accepts print jobs (PNG/JPG image) -> sends to USB printer\n"
    "  2. WebSocket    - bridges a serial port to browser clients (bidirectional)";

const char after_help[] =
    "Examples:\n"
    "  # Run everything (USB printer + serial WebSocket bridge):\n"
    "  pellico --usb-vendor 04b8 --usb-product 0202\n"
    "\n"
    "  # List USB devices to find your printer:\n"
    "  pellico --usb-list\n"
    "\n"
    "  # Only WebSocket serial bridge (no printer):\n"
    "  pellico --serial-only --serial-port /dev/ttyUSB0 --ws :8765\n"
    "\n"
    "  # Only HTTP print server (no serial bridge):\n"
    "  pellico --printer-only --usb-vendor 04b8 --usb-product 0202\n"
    "\n"
    "  # Full stack, custom ports:\n"
    "  pellico --usb-vendor 04b8 --usb-product 0202 \\\n"
    "    --serial-port /dev/ttyACM0 --ws :8765 --http :8080 --width 576";

}  // namespace

command_line::Command Cli::augment_args(command_line::Command command) {
    for (const auto& option : options) {
        const ValueKind kind = std::visit([]<typename T>(T Cli::*) { return kind_of<T>(); }, option.field);
        command.arg(command_line::Arg{
            .long_name = option.name,
            .value_name = kind == ValueKind::Flag ? std::string() : value_name_of(option.name),
            .kind = kind,
            .help = option.help,
            .default_value =
                option.default_value ? std::optional<std::string>(option.default_value) : std::nullopt,
            .overrides_with = option.overrides_with,
        });
    }
    return command;
}

void Cli::from_arg_matches_mut(const command_line::ArgMatches& matches) {
    for (const auto& option : options) {
        std::visit(
            [&]<typename T>(T Cli::*field) {
                T& out = this->*field;
                if constexpr (std::is_same_v<T, bool>) {
                    out = matches.flag(option.name);
                } else if constexpr (std::is_integral_v<T>) {
                    // The parser already held the value to the field's range.
                    out = static_cast<T>(matches.number(option.name));
                } else {
                    const std::string* text = matches.text(option.name);
                    if (text) {
                        out = T(*text);
                    } else {
                        out = T();
                    }
                }
            },
            option.field);
    }
}

base::Result<Cli, command_line::Exit> Cli::parse(std::span<const std::string> args) {
    const auto command = augment_args(command_line::Command("pellico", about, long_about, after_help));
    auto matches = command.parse(args);
    if (!matches) return base::fail(std::move(matches).error());
    Cli cli;
    cli.from_arg_matches_mut(*matches);
    return cli;
}

std::string normalize_bind_addr(std::string addr) {
    if (addr.starts_with(':')) return "0.0.0.0" + addr;
    return addr;
}

std::vector<std::string> address_list(std::string_view list) {
    std::vector<std::string> entries;
    while (!list.empty()) {
        const auto comma = list.find(',');
        const auto entry = base::utf8::trim(list.substr(0, comma));
        if (!entry.empty()) entries.emplace_back(entry);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return entries;
}

}  // namespace pellico
