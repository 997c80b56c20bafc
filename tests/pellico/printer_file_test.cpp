#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/src/crypto.hpp"
#include "pellico/src/printer_file.hpp"
#include "src/initial_password.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using pellico::config::Config;
using pellico::config::Dialect;
using pellico::printer_file::PrinterFile;
using pellico::printer_file::SerialService;
using base::sha256_hex;
using testing_support::TempDir;

PrinterFile read(std::string_view text) {
    auto value = base::json::parse(text);
    EXPECT_TRUE(value) << value.error();
    auto file = PrinterFile::read(*value);
    EXPECT_TRUE(file) << file.error();
    return file ? *file : PrinterFile{};
}

std::string apply_error(std::string_view text, Config& config) {
    const auto applied = read(text).apply(config);
    return applied ? "(applied)" : applied.error();
}

void expect_same(const PrinterFile& a, const PrinterFile& b) {
    EXPECT_EQ(a.printer, b.printer);
    EXPECT_EQ(a.usb_vendor, b.usb_vendor);
    EXPECT_EQ(a.usb_product, b.usb_product);
    EXPECT_EQ(a.net_printer, b.net_printer);
    EXPECT_EQ(a.windows_printer, b.windows_printer);
    EXPECT_EQ(a.worldline_keys, b.worldline_keys);
    EXPECT_EQ(a.worldline_width_chars, b.worldline_width_chars);
    EXPECT_EQ(a.dialect, b.dialect);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.cut, b.cut);
    EXPECT_EQ(a.feed, b.feed);
    EXPECT_EQ(a.cleancash, b.cleancash);
    EXPECT_EQ(a.scanner, b.scanner);
    EXPECT_EQ(a.password_sha256, b.password_sha256);
}

// Root passes every permission check: the save is then made by an
// unprivileged child, which reports the save's error (or "saved").
std::string save_as_unprivileged(const PrinterFile& file, const fs::path& path) {
    const auto save = [&] {
        const auto saved = file.save(path);
        return saved ? std::string("saved") : saved.error();
    };
    if (::geteuid() != 0) return save();
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        std::string result = "could not drop privileges";
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) result = save();
        [[maybe_unused]] const auto written = ::write(pipe_fds[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string result;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    return result;
}

Config live_config() {
    Config config;
    config.usb = {"04b8", "0202"};
    config.net_printer = "10.0.0.9";
    config.options.width = 512;
    config.options.feed = 2;
    config.options.cut = true;
    return config;
}

TEST(printer_file, saved_and_loaded_again_keeps_every_field) {
    TempDir dir;
    Config config = live_config();
    config.windows_printer = "Kvittoskrivare";
    config.worldline_width_chars = 42;
    config.options.dialect = Dialect::StarPrnt;
    auto file = PrinterFile::from_config(config, fs::path("/etc/vexo/worldline_keys.json"));
    EXPECT_EQ(file.printer, "windows");
    EXPECT_EQ(file.net_printer, "10.0.0.9");
    EXPECT_EQ(file.windows_printer, "Kvittoskrivare");
    EXPECT_EQ(file.dialect, "star");
    EXPECT_EQ(file.worldline_keys, "/etc/vexo/worldline_keys.json");
    file.scanner.enabled = true;
    file.scanner.port = "/dev/ttyACM0";

    const auto path = dir.path() / "pellico.json";
    ASSERT_TRUE(file.save(path));
    const auto loaded = PrinterFile::load(path);
    ASSERT_TRUE(loaded) << loaded.error();
    expect_same(*loaded, file);

    const auto text = TempDir::read(path);
    EXPECT_TRUE(text.ends_with("}"));
    EXPECT_EQ(text.find("password_sha256"), std::string::npos);
    EXPECT_TRUE(text.starts_with("{\n  \"printer\": \"windows\",\n  \"usb_vendor\": \"04b8\",")) << text;
    EXPECT_NE(text.find("  \"cleancash\": {\n    \"enabled\": false,\n"), std::string::npos) << text;

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    file.password_sha256 = sha256_hex("hemligt");
    ASSERT_TRUE(file.save(path));
    const auto with_password = PrinterFile::load(path);
    ASSERT_TRUE(with_password);
    expect_same(*with_password, file);
}

TEST(printer_file, a_save_into_a_read_only_folder_keeps_the_old_file) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const auto old_file = dir.write("ro/pellico.json", R"({"printer": "usb"})");
    fs::permissions(old_file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec |
                                                fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec);
    const auto error = save_as_unprivileged(read(R"({"printer": "network"})"), old_file);
    fs::permissions(old_file.parent_path(), fs::perms::owner_all);

    EXPECT_TRUE(error.starts_with(old_file.parent_path().string() + "/")) << error;
    EXPECT_NE(error.find(".json.tmp: "), std::string::npos) << error;
    EXPECT_EQ(TempDir::read(old_file), R"({"printer": "usb"})");
}

TEST(printer_file, loading_refuses_what_the_reading_rules_refuse) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\n  \"width\": 576,\n  \"width\": 384\n}", "duplicate field `width` at line 3"},
        {R"({"width": -1})", "invalid value"},
        {R"({"width": 4294967296})", "invalid value"},
        {R"({"width": 1.5})", "invalid type"},
        {R"({"width": "576"})", "invalid type"},
        {R"({"feed": null})", "invalid type"},
        {R"({"printer": null})", "invalid type"},
        {R"({"cut": 1})", "invalid type"},
        {R"({"worldline_width_chars": -34})", "invalid value"},
        {R"({"cleancash": {"baud": 96000000000}})", "invalid value"},
        {R"({"scanner": {"enabled": "yes"}})", "invalid type"},
        {R"({"cleancash": {"port": "a", "port": "b"}})", "duplicate field `port`"},
        {R"({"password_sha256": 5})", "invalid type"},
        {R"({} x)", "line 1"},
        {R"([])", "invalid type"},
        {"\xff", "UTF-8"},
    };
    for (const auto& [text, expected] : cases) {
        const auto path = dir.write("p.json", text);
        const auto loaded = PrinterFile::load(path);
        ASSERT_FALSE(loaded) << text;
        EXPECT_TRUE(loaded.error().starts_with(path.string() + ": ")) << loaded.error();
        EXPECT_NE(loaded.error().find(expected), std::string::npos) << loaded.error();
    }

    const auto missing = PrinterFile::load(dir.path() / "missing.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (dir.path() / "missing.json").string() + ": No such file or directory");
    const auto folder = PrinterFile::load(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().starts_with(dir.path().string() + ": ")) << folder.error();
}

TEST(printer_file, missing_keys_read_as_their_defaults) {
    const auto empty = read("{}");
    EXPECT_EQ(empty.printer, "");
    EXPECT_EQ(empty.width, 0u);
    EXPECT_EQ(empty.cleancash, SerialService::cleancash_default());
    EXPECT_EQ(empty.cleancash, pellico::printer_file::cleancash_default());
    EXPECT_EQ(empty.cleancash.ws, "127.0.0.1:8765");
    EXPECT_EQ(empty.scanner, SerialService::scanner_default());
    EXPECT_EQ(empty.scanner.till_http, "http://127.0.0.1:8090");
    EXPECT_EQ(empty.password_sha256, std::nullopt);

    // A present service object takes no named default for its missing keys.
    const auto present = read(R"({"cleancash": {"enabled": true}, "scanner": {}, "extra": [1, {"x": 2}]})");
    EXPECT_TRUE(present.cleancash.enabled);
    EXPECT_EQ(present.cleancash.ws, "");
    EXPECT_EQ(present.cleancash.baud, 9600u);
    EXPECT_EQ(present.scanner.till_http, "");
    EXPECT_EQ(present.scanner.device_type, "");
    EXPECT_EQ(read(R"({"password_sha256": null})").password_sha256, std::nullopt);
}

TEST(printer_file, a_refused_apply_leaves_the_configuration_untouched) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{}", R"(okänd skrivare "" - usb, network, windows eller worldline)"},
        {R"({"printer": "USB"})", R"(okänd skrivare "USB" - usb, network, windows eller worldline)"},
        {R"({"printer": " usb"})", R"(okänd skrivare " usb" - usb, network, windows eller worldline)"},
        {R"({"printer": "x\"\u001b"})",
         R"(okänd skrivare "x\"\u{1b}" - usb, network, windows eller worldline)"},
        {R"({"printer": "usb", "dialect": " star"})", R"(okänd dialekt " star" - escpos eller star)"},
        {R"({"printer": "usb", "dialect": "STAR"})", R"(okänd dialekt "STAR" - escpos eller star)"},
        {R"({"printer": "nope", "dialect": "nope"})",
         R"(okänd skrivare "nope" - usb, network, windows eller worldline)"},
        {R"({"printer": "network", "net_printer": " \u00a0 "})", "nätverksskrivarens adress måste anges"},
        {R"({"printer": "windows"})", "skrivarköns namn måste anges"},
        {R"({"printer": "worldline", "worldline_keys": "  "})",
         "sökvägen till Worldline-nycklarna måste anges"},
        {R"({"printer": "worldline", "worldline_keys": " /nope/keys.json "})", "/nope/keys.json: "},
    };
    for (const auto& [text, expected] : cases) {
        Config config = live_config();
        const auto error = apply_error(text, config);
        EXPECT_TRUE(error.starts_with(expected)) << error;
        EXPECT_EQ(config, live_config()) << text;
    }
}

TEST(printer_file, applying_replaces_the_printer_choice_and_print_settings) {
    Config usb_only = live_config();
    ASSERT_EQ(apply_error(R"({"printer": "usb"})", usb_only), "(applied)");
    EXPECT_EQ(usb_only.usb, (pellico::config::UsbConfig{"", ""}));
    EXPECT_EQ(usb_only.net_printer, std::nullopt);
    EXPECT_EQ(usb_only.options.dialect, Dialect::EscPos);
    EXPECT_EQ(usb_only.options.width, 512u);
    EXPECT_FALSE(usb_only.options.cut);
    EXPECT_EQ(usb_only.options.feed, 0u);

    Config network = live_config();
    network.worldline = samport::SamportConfig{"https://10.0.0.7/api/v2", "i", "s"};
    network.options.dialect = Dialect::StarPrnt;
    ASSERT_EQ(apply_error(R"({"printer": "network", "net_printer": " 10.0.0.8:9100\t", "width": 384,
                              "cut": true, "feed": 3, "usb_vendor": "ffff"})",
                          network),
              "(applied)");
    EXPECT_EQ(network.net_printer, "10.0.0.8:9100");
    EXPECT_EQ(network.worldline, std::nullopt);
    EXPECT_EQ(network.usb, (pellico::config::UsbConfig{"04b8", "0202"}));
    EXPECT_EQ(network.options.width, 384u);
    EXPECT_TRUE(network.options.cut);
    EXPECT_EQ(network.options.feed, 3u);
    EXPECT_EQ(network.options.dialect, Dialect::EscPos);

    Config windows = live_config();
    ASSERT_EQ(
        apply_error(R"({"printer": "windows", "windows_printer": " Kvitto ", "dialect": "star"})", windows),
        "(applied)");
    EXPECT_EQ(windows.windows_printer, "Kvitto");
    EXPECT_EQ(windows.net_printer, std::nullopt);
    EXPECT_EQ(windows.options.dialect, Dialect::StarPrnt);
    EXPECT_EQ(windows.serial, live_config().serial);
    EXPECT_EQ(windows.http_addr, live_config().http_addr);
}

TEST(printer_file, from_config_takes_the_first_target_in_print_order) {
    Config config;
    EXPECT_EQ(PrinterFile::from_config(config, std::nullopt).printer, "usb");
    EXPECT_EQ(PrinterFile::from_config(config, std::nullopt).dialect, "escpos");
    EXPECT_EQ(PrinterFile::from_config(config, std::nullopt).worldline_keys, "");
    config.net_printer = "10.0.0.9";
    EXPECT_EQ(PrinterFile::from_config(config, std::nullopt).printer, "network");
    config.windows_printer = "Kvitto";
    EXPECT_EQ(PrinterFile::from_config(config, std::nullopt).printer, "windows");
    config.worldline = samport::SamportConfig{"https://10.0.0.7", "i", "s"};
    EXPECT_EQ(PrinterFile::from_config(config, fs::path("k\xff.json")).printer, "worldline");
    EXPECT_EQ(PrinterFile::from_config(config, fs::path("k\xff.json")).worldline_keys, "k\xEF\xBF\xBD.json");
}

TEST(printer_file, check_services_reports_the_first_failing_check) {
    const auto on = [](std::string port, std::uint32_t baud, std::string ws, std::string till_http) {
        return SerialService{true, std::move(port), baud, std::move(ws), std::move(till_http), "scanner"};
    };
    const auto off = SerialService{false, "", 0, "", "", ""};
    struct Case {
        SerialService cleancash;
        SerialService scanner;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {on(" \t", 9600, "127.0.0.1:8765", ""), off, "CleanCash: serieporten måste anges"},
        {on("/dev/ttyUSB0", 9600, "localhost", ""), off,
         "CleanCash: WebSocket-adressen ska ha en port, t.ex. 127.0.0.1:8765"},
        {off, on("", 9600, "", "http://127.0.0.1:8090"), "Skanner: serieporten måste anges"},
        {off, on("/dev/ttyACM0", 9600, "", "HTTP://127.0.0.1:8090"),
         "Skanner: kassans adress ska börja med http://"},
        {on("/dev/ttyUSB0", 9600, ":8765", ""), on("/DEV/TTYusb0 ", 9600, "", "http://127.0.0.1:8090"),
         "CleanCash och skannern kan inte använda samma serieport"},
        {on("/dev/ttyUSB0", 0, ":8765", ""), on("/dev/ttyACM0", 0, "", "http://x"),
         "CleanCash: hastigheten måste anges"},
        {on("/dev/ttyUSB0", 9600, ":8765", ""), on("/dev/ttyACM0", 0, "", "https://x"),
         "Skanner: hastigheten måste anges"},
        {off, off, "(valid)"},
        {on("/dev/ttyUSB0", 9600, ":8765", ""), on("/dev/ttyACM0", 9600, "", "https://kassa:8090"),
         "(valid)"},
    };
    for (const auto& c : cases) {
        PrinterFile file;
        file.cleancash = c.cleancash;
        file.scanner = c.scanner;
        const auto checked = file.check_services();
        EXPECT_EQ(checked ? "(valid)" : checked.error(), c.expected);
    }
}

TEST(printer_file, the_setup_password) {
    // The program holds no password of its own: the initial one is the installation's.
    EXPECT_EQ(pellico::printer_file::default_setup_password(), tovarn::initial_password::installed());
    const std::string default_password = "startlösen";

    PrinterFile file;
    EXPECT_TRUE(file.password_matches("startlösen", default_password));
    EXPECT_TRUE(file.password_matches("annat", "annat"));
    EXPECT_FALSE(file.password_matches("Startlösen", default_password));
    EXPECT_FALSE(file.password_matches("", default_password));
    // No initial password: nothing opens the page.
    EXPECT_FALSE(file.password_matches("", ""));
    EXPECT_FALSE(file.password_matches("startlösen", ""));

    file.password_sha256 =
        sha256_hex("ett mycket längre lösenord än sextiofyra tecken, för att längden inte ska spela roll");
    EXPECT_TRUE(file.password_matches(
        "ett mycket längre lösenord än sextiofyra tecken, för att längden inte ska spela roll",
        default_password));
    EXPECT_FALSE(file.password_matches("startlösen", default_password));

    auto upper_case = sha256_hex("startlösen");
    for (auto& c : upper_case) c = static_cast<char>(std::toupper(c));
    for (const auto& unusable : {std::string(""), " " + sha256_hex("startlösen"), upper_case}) {
        file.password_sha256 = unusable;
        EXPECT_FALSE(file.password_matches("startlösen", default_password)) << unusable;
        EXPECT_FALSE(file.password_matches("", default_password)) << unusable;
    }

    const auto restored = read(R"({"password_sha256": null})");
    EXPECT_TRUE(restored.password_matches("startlösen", default_password));
}

TEST(printer_file, sha256_hex_equals_sha256sum) {
    for (const std::string text : {"", "startlösen", "åäö ÅÄÖ"}) {
        const std::string command = "printf %s '" + text + "' | sha256sum";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[128] = {};
        ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
        ::pclose(pipe);
        EXPECT_EQ(sha256_hex(text), std::string(line, 64)) << text;
    }
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
