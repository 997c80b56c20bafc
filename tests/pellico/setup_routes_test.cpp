#include "pellico/src/setup_routes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/src/base64.hpp"
#include "base/src/crypto.hpp"
#include "pellico/src/origin_check.hpp"
#include "pellico/src/receipt_layout_types.hpp"
#include "pellico/src/serial_ports.hpp"
#include "src/initial_password.hpp"
#include "src/login_throttle.hpp"
#include "tests/pellico/printer_listeners.hpp"
#include "tests/pellico/router_server.hpp"
#include "tests/support/basic_auth.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using Json = nlohmann::ordered_json;
using testing_support::basic_auth;
using pellico::config::Config;
using pellico::config::LiveConfig;
using pellico::printer_file::PrinterFile;
using base::sha256_hex;
using pellico_test::Answer;

constexpr const char* own_password = "provlösen";

std::string credentials(const std::string& password, const std::string& user = "kassa") {
    return "Authorization: " + basic_auth(user + ":" + password) + "\r\n";
}

const std::string json_type = "Content-Type: application/json\r\n";

Config net_config(const std::string& printer) {
    Config config;
    config.net_printer = printer;
    config.http_addr = "127.0.0.1:18080";
    return config;
}

// A printer address on which nothing listens: a connect is refused at once.
std::string nowhere() {
    return "127.0.0.1:" + std::to_string(testing_support::free_port());
}

// The setup routes alone on a loopback port, with a settings file in a folder
// of their own (or none), the test's own initial password and the live
// configuration at hand.
// Wrong passwords are counted on a clock of the test's own.
struct SetupServer {
    explicit SetupServer(Config config, bool with_file = true, std::string default_password = own_password)
        : live(std::make_shared<LiveConfig>(std::move(config))) {
        std::optional<std::filesystem::path> path;
        if (with_file) path = file;
        server.emplace(pellico::setup_routes::setup_router(live, path, default_password, nullptr, throttle));
    }

    Answer get(const std::string& path, const std::string& headers = credentials(own_password)) const {
        return server->request("GET", path, {}, headers);
    }
    Answer post(const std::string& path, const std::string& body = {},
                const std::string& headers = credentials(own_password) + json_type) const {
        return server->post(path, body, headers);
    }
    Answer save(const Json& settings, const std::string& new_password = {},
                const std::string& password = own_password) const {
        return post("/setup/config", Json{{"settings", settings}, {"new_password", new_password}}.dump(),
                    credentials(password) + json_type);
    }
    Json settings_shown() const { return Json::parse(get("/setup/config").body)["settings"]; }

    // Past the longest wait, so that the next try is looked at whatever came before.
    void wait_a_minute() { clock.advance(std::chrono::minutes(1)); }

    testing_support::TempDir dir;
    std::filesystem::path file = dir.path() / "p.json";
    std::shared_ptr<LiveConfig> live;
    testing_support::ManualClock clock;
    std::shared_ptr<tovarn::login_throttle::LoginThrottle> throttle =
        std::make_shared<tovarn::login_throttle::LoginThrottle>(clock.function());
    std::optional<pellico_test::RouterServer> server;
};

Json network_settings(const std::string& address) {
    return PrinterFile::from_config(net_config(address), std::nullopt).to_json();
}

std::unique_ptr<pellico::setup_routes::SetupState> state_with(std::optional<std::string> hash,
                                                              std::string default_password) {
    auto state = std::make_unique<pellico::setup_routes::SetupState>();
    state->file.password_sha256 = std::move(hash);
    state->default_password = std::move(default_password);
    return state;
}

pellico::http_router::Request with_authorization(const std::string& value) {
    pellico::http_router::Request request;
    request.method = "GET";
    request.path = "/setup";
    request.headers.emplace_back("Authorization", value);
    return request;
}

TEST(setup_page, CheckTakesOnlyTheRightBasicPassword) {
    struct Case {
        const char* what;
        std::optional<std::string> header;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"no header", std::nullopt, false},
        {"right password", basic_auth("kassa:provlösen"), true},
        {"empty user name", basic_auth(":provlösen"), true},
        {"blanks around the credentials", "Basic   " + base::base64::encode(":provlösen") + " \t", true},
        {"wrong password", basic_auth("kassa:provlosen"), false},
        {"scheme in lower case", "basic " + base::base64::encode("kassa:provlösen"), false},
        {"another scheme", "Bearer " + base::base64::encode("kassa:provlösen"), false},
        {"no colon", basic_auth("provlösen"), false},
        {"not Base64", "Basic !!!!", false},
        {"Base64 without padding", "Basic " + base::base64::encode(":provlösen").substr(0, 15), false},
        {"decoded text not UTF-8", basic_auth(":provl\xf6sen"), false},
        {"a byte outside visible ASCII", "Basic " + base::base64::encode(":provlösen") + "\x7f", false},
        {"too short", "Basic", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        const auto state = state_with(std::nullopt, own_password);  // each case with no wrong tries before it
        pellico::http_router::Request request;
        if (c.header) request = with_authorization(*c.header);
        const auto refused = pellico::setup_routes::check(*state, request);
        EXPECT_EQ(!refused.has_value(), c.passes) << c.what;
        if (!refused) continue;
        EXPECT_EQ(refused->status, 401u) << c.what;
        EXPECT_EQ(refused->body, "Lösenord krävs") << c.what;
        EXPECT_EQ(refused->content_type, "text/plain; charset=utf-8") << c.what;
        ASSERT_EQ(refused->headers.size(), 1u) << c.what;
        EXPECT_EQ(refused->headers[0].first, "WWW-Authenticate");
        EXPECT_EQ(refused->headers[0].second, R"(Basic realm="Vexo kvittoskrivare", charset="UTF-8")");
    }
}

TEST(setup_page, StoredHashReplacesTheInitialPasswordAndAnEmptyOneOpensNothing) {
    struct Case {
        const char* what;
        std::optional<std::string> hash;
        std::string default_password;
        std::string user_and_password;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"stored hash", sha256_hex("a:b:c"), own_password, "kassa:a:b:c", true},
        {"initial password beside a stored hash", sha256_hex("a:b:c"), own_password, "kassa:provlösen",
         false},
        {"upper-case stored hash", "ABC", own_password, "kassa:provlösen", false},
        {"no initial password, no hash, empty password", std::nullopt, "", "kassa:", false},
        {"no initial password, no hash, any password", std::nullopt, "", "kassa:startlösen", false},
        {"no initial password but a hash", sha256_hex("ny1234"), "", "kassa:ny1234", true},
    };
    for (const auto& c : cases) {
        const auto state = state_with(c.hash, c.default_password);
        const auto refused =
            pellico::setup_routes::check(*state, with_authorization(basic_auth(c.user_and_password)));
        EXPECT_EQ(!refused.has_value(), c.passes) << c.what;
    }
}

TEST(setup_page, WithoutAnInitialPasswordOrAHashThePageIsLockedAndSaysHowToSetOne) {
    SetupServer setup(net_config(nowhere()), true, "");
    for (const auto& headers : {credentials(""), credentials("", ""), credentials("startlösen"), std::string()}) {
        setup.wait_a_minute();
        const auto page = setup.get("/setup", headers);
        EXPECT_EQ(page.status, 401);
        EXPECT_EQ(page.body, "Lösenord krävs. " + std::string(tovarn::initial_password::how_to_set));
        setup.wait_a_minute();
        EXPECT_EQ(setup.post("/setup/config", Json{{"settings", network_settings("10.0.0.3")}}.dump(),
                             headers + json_type)
                      .status,
                  401);
    }
    EXPECT_NE(std::string(tovarn::initial_password::how_to_set).find("VEXO_INITIAL_PASSWORD_FILE"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(setup.file));
}

// 2,216 wrong passwords a second were once answered; now an address that
// has given five waits before each further try, and the right password
// still opens the page after the wait.
TEST(setup_page, AGuessingAddressWaitsAfterFiveWrongPasswordsAndTheRightOnePassesAfterTheWait) {
    SetupServer setup(net_config(nowhere()));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(setup.get("/setup", credentials("gissning" + std::to_string(i))).status, 401);
    const auto told = setup.get("/setup", credentials("gissning5"));
    EXPECT_EQ(told.status, 429);
    EXPECT_NE(told.head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << told.head;
    EXPECT_EQ(told.body, "För många felaktiga lösenord - försök igen om 1 s");
    EXPECT_EQ(setup.get("/setup").status, 429) << "the right password waits its turn too";
    EXPECT_EQ(setup.post("/setup/config", Json{{"settings", network_settings("10.0.0.3")}}.dump()).status, 429);
    EXPECT_EQ(setup.get("/setup", "").status, 401) << "no password is no try";
    EXPECT_FALSE(std::filesystem::exists(setup.file));

    setup.clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(setup.get("/setup", credentials("gissning6")).status, 401);
    const auto doubled = setup.get("/setup/config");
    EXPECT_EQ(doubled.status, 429);
    EXPECT_NE(doubled.head.find("\r\nRetry-After: 2\r\n"), std::string::npos) << doubled.head;
    setup.clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(setup.get("/setup").status, 200) << "the right password after the wait";
    EXPECT_EQ(setup.get("/setup", credentials("fel")).status, 401) << "and the count starts afresh";
    EXPECT_EQ(setup.get("/setup").status, 200);
}

TEST(setup_page, EveryRouteRefusesWithoutCredentialsAndDoesNothing) {
    testing_support::TempDir printer_dir;
    testing_support::SocatPrinter printer(printer_dir.path() / "cap.bin");
    ASSERT_TRUE(printer.running());
    SetupServer setup(net_config(printer.address()));
    const std::vector<std::pair<std::string, std::string>> routes = {
        {"GET", "/setup"},
        {"GET", "/setup/config"},
        {"POST", "/setup/config"},
        {"GET", "/setup/windows-printers"},
        {"GET", "/setup/usb-printers"},
        {"GET", "/setup/network"},
        {"POST", "/setup/test"},
        {"GET", "/setup/serial-ports"},
        {"POST", "/setup/restart"},
    };
    const std::string body =
        Json{{"settings", network_settings(nowhere())}, {"new_password", "ny1234"}}.dump();
    const auto lower_case =
        "Authorization: basic " + base::base64::encode(std::string("kassa:") + own_password) + "\r\n";
    for (const auto& headers : {std::string(), credentials("fel"), lower_case}) {
        for (const auto& [method, path] : routes) {
            setup.wait_a_minute();
            const auto answer = setup.server->request(method, path, body, headers + json_type);
            EXPECT_EQ(answer.status, 401) << method << " " << path;
            EXPECT_EQ(answer.body, "Lösenord krävs") << path;
            EXPECT_NE(
                answer.head.find("WWW-Authenticate: Basic realm=\"Vexo kvittoskrivare\", charset=\"UTF-8\""),
                std::string::npos)
                << path;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(setup.file));
    EXPECT_EQ(setup.live->snapshot().net_printer, printer.address());
    EXPECT_EQ(testing_support::TempDir::read(printer_dir.path() / "cap.bin"), "");
}

TEST(setup_page, APostFromAnotherSiteIsRefusedAndOneFromThisPageGoesOn) {
    SetupServer setup(net_config(nowhere()));
    const auto body = Json{{"settings", network_settings("10.1.1.1")}}.dump();
    for (const auto* origin :
         {"http://evil.example", "null", "https://test", "http://test:8080", "http://test.evil"}) {
        const auto answer = setup.post("/setup/config", body,
                                       credentials(own_password) + json_type + "Origin: " + origin + "\r\n");
        EXPECT_EQ(answer.status, 403) << origin;
        EXPECT_EQ(answer.body, R"({"error":"foreign origin"})") << origin;
        EXPECT_EQ(setup.server->post("/setup/restart", {}, std::string("Origin: ") + origin + "\r\n").status,
                  403);
    }
    EXPECT_FALSE(std::filesystem::exists(setup.file));
    // The page's own origin, and no origin at all (curl, scripts), reach the password check.
    EXPECT_EQ(
        setup.post("/setup/config", body, credentials(own_password) + json_type + "Origin: http://test\r\n")
            .status,
        200);
    EXPECT_EQ(setup.post("/setup/config", body, credentials(own_password) + json_type).status, 200);
    EXPECT_EQ(setup.server->post("/setup/config", body, json_type + "Origin: http://TEST:80\r\n").status,
              401);
}

TEST(setup_page, OriginComparesSchemeHostAndPortWithTheHostHeader) {
    struct Case {
        const char* origin;
        const char* host;
        bool same;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
        {"http://Kassa.local:8080", "kassa.local:8080", true},
        {"http://kassa", "kassa:80", true},
        {"http://kassa:80", "kassa", true},
        {"http://[::1]:8080", "[::1]:8080", true},
        {"http://[::1]", "[::1]:8080", false},
        {"https://127.0.0.1:8080", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8081", "127.0.0.1:8080", false},
        {"http://127.0.0.2:8080", "127.0.0.1:8080", false},
        {"null", "127.0.0.1:8080", false},
        {"", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pellico::origin_check::same_origin(c.origin, c.host), c.same)
            << c.origin << " / " << c.host;
    }
}

TEST(setup_page, PageHoldsEverySectionFieldAndText) {
    SetupServer setup(net_config(nowhere()));
    const auto answer = setup.get("/setup");
    ASSERT_EQ(answer.status, 200);
    EXPECT_NE(answer.head.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    for (const auto* id : {"status",
                           "fileinfo",
                           "printer",
                           "windows_printer",
                           "usb_vendor",
                           "usb_product",
                           "net_printer",
                           "worldline_keys",
                           "worldline_width_chars",
                           "dialect",
                           "width",
                           "cut",
                           "feed",
                           "cc_enabled",
                           "cc_port",
                           "cc_baud",
                           "cc_ws",
                           "sc_enabled",
                           "sc_port",
                           "sc_baud",
                           "sc_till_http",
                           "new_password"}) {
        EXPECT_NE(answer.body.find(std::string("id=\"") + id + "\""), std::string::npos) << id;
    }
    for (const auto* text :
         {"<html lang=\"sv\">", "<title>Vexo kvittoskrivare</title>", "<h1>Vexo kvittoskrivare</h1>",
          "prefers-color-scheme: dark", "max-width: 760px",
          "Inställningarna för den här skrivartjänsten. Ändringar gäller direkt - ingen omstart behövs.",
          ">Skrivare<", "Hur skrivaren nås", "value=\"windows\">Windows skrivarkö (rekommenderas i Windows)<",
          "value=\"usb\">USB direkt<", "value=\"network\">Nätverksskrivare (TCP 9100)<",
          "value=\"worldline\">Worldline-terminalens skrivare<", "Skrivarköns namn",
          "placeholder=\"Kvittoskrivare\"", "Visa skrivarköerna", "Tillverkar-id (vendor)",
          "placeholder=\"04b8\"", "Produkt-id (product)", "placeholder=\"0202\"", "Visa USB-enheter",
          ">Adress<", ":9100\"", "Sök i nätet", "Nyckelfil",
          R"(placeholder="C:\ProgramData\Vexo\config\worldline_keys.json")", "Tecken per rad",
          "min=\"20\" max=\"64\" placeholder=\"34\"", "Sök terminaler", ">Utskrift<", "Skrivarspråk",
          "value=\"escpos\">ESC/POS (Epson, SNBC m.fl.)<", "value=\"star\">StarPRNT (Star)<",
          "Bredd i punkter", "min=\"200\" max=\"832\" placeholder=\"576\"", "576 för 80 mm, 384 för 58 mm.",
          "Klipp efter kvittot", "Matning före klipp (rader)", "min=\"0\" max=\"20\" placeholder=\"4\"",
          ">Kontrollenhet (CleanCash)<", "CleanCash är ansluten här", ">Serieport<", ">Hastighet<",
          "placeholder=\"9600\"", "WebSocket för kassan", "placeholder=\"127.0.0.1:8765\"",
          "Visa serieportar", ">Skanner (seriell)<", "Seriell skanner är ansluten här", "Kassans adress",
          "placeholder=\"http://127.0.0.1:8090\"",
          "CleanCash och skannern ändras först när tjänsten startas om.", "Starta om tjänsten", ">Lösenord<",
          "Nytt lösenord till den här sidan", "type=\"password\"",
          "placeholder=\"lämna tomt för att behålla\"", ">Spara<", "Skriv ut provsida",
          "Provsidan skrivs med de SPARADE inställningarna - spara först.",
          // what the script shows
          "Sparas i ", ". Tjänsten lyssnar på ",
          "Startad utan --config: inställningarna visas men kan inte sparas.",
          "Inställningarna kan inte sparas - pellico är startad utan --config <fil>.",
          "Kunde inte läsa inställningarna: ",
          "Kan inte spara: pellico är startad utan --config <fil>. Starta om tjänsten med t.ex. --config "
          "pellico.json - filen skapas då från nuvarande inställningar.",
          "Sparar ...", "Sparat. Skrivaren gäller direkt; CleanCash och skannern efter omstart.",
          "Sparat - gäller från nästa utskrift.", "Kunde inte spara: ",
          "Tjänsten kan inte startas om härifrån (den körs inte som Vexo-tjänst) - starta om pellico för "
          "hand.",
          "Startar om ...", "Tjänsten är omstartad.", "Tjänsten har inte kommit tillbaka - se loggen.",
          "Kunde inte starta om: ", "Skriver ut ...", "Provsidan är skickad till skrivaren.",
          "Provutskriften misslyckades: ", "Använd", "Ifyllt - tryck Spara.", "Söker ...",
          "Söker i nätet (4 s) ...", "Inga serieportar hittades.",
          "Inga skrivarköer - installera skrivaren i Windows först.", "Inga USB-enheter.", "(namnlös)",
          "  - skrivare", "Inga nätverksskrivare hittades.", "  (A4-skrivare)", "Terminalens adress ",
          " ska stå i nyckelfilen (terminal_url).",
          "Ingen terminal hörd - den meddelar sig var 60:e sekund, försök igen.",
          "'HTTP ' + answer.status"}) {
        EXPECT_NE(answer.body.find(text), std::string::npos) << text;
    }
    // Texts from the network or devices go in as text only.
    EXPECT_EQ(answer.body.find("innerHTML"), std::string::npos);
    EXPECT_EQ(answer.body.find("insertAdjacentHTML"), std::string::npos);
}

TEST(setup_page, WithoutAFileOrWithABrokenOneThePageShowsTheLiveSettings) {
    SetupServer without(net_config("10.0.0.7:9100"), false);
    auto shown = Json::parse(without.get("/setup/config").body);
    EXPECT_EQ(shown["saveable"], false);
    EXPECT_TRUE(shown["file"].is_null());
    EXPECT_EQ(shown["http"], "127.0.0.1:18080");
    EXPECT_EQ(shown["settings"]["printer"], "network");
    EXPECT_EQ(shown["settings"]["net_printer"], "10.0.0.7:9100");
    EXPECT_EQ(without.get("/setup").status, 200);

    testing_support::TempDir dir;
    std::ofstream(dir.path() / "p.json") << "{ not json";
    auto live = std::make_shared<LiveConfig>(net_config("10.0.0.8"));
    pellico_test::RouterServer broken(
        pellico::setup_routes::setup_router(live, dir.path() / "p.json", own_password));
    shown = Json::parse(broken.request("GET", "/setup/config", {}, credentials(own_password)).body);
    EXPECT_EQ(shown["saveable"], true);
    EXPECT_EQ(shown["file"], (dir.path() / "p.json").string());
    EXPECT_EQ(shown["settings"]["net_printer"], "10.0.0.8");
}

TEST(setup_config, GetAnswersTheKeysInOrderAndNeverTheHash) {
    SetupServer setup(net_config(nowhere()));
    auto file = PrinterFile::from_config(net_config("10.0.0.9"), std::nullopt);
    file.password_sha256 = sha256_hex("hemligt1");
    ASSERT_TRUE(file.save(setup.file));
    // A router built on the file: the hash is its password, but it is not shown.
    auto live = std::make_shared<LiveConfig>(net_config(nowhere()));
    pellico_test::RouterServer server(pellico::setup_routes::setup_router(live, setup.file, own_password));
    const auto answer = server.request("GET", "/setup/config", {}, credentials("hemligt1"));
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body.find("password_sha256"), std::string::npos);
    EXPECT_EQ(answer.body.find(sha256_hex("hemligt1")), std::string::npos);
    const auto shown = Json::parse(answer.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : shown.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"settings", "saveable", "file", "http", "windows",
                                              "restart_needed", "supervised"}));
    auto expected = file.to_json();
    expected.erase("password_sha256");
    EXPECT_EQ(shown["settings"], expected);
    EXPECT_EQ(shown["windows"], false);
    EXPECT_EQ(shown["restart_needed"], false);
}

TEST(setup_config, RefusalsChangeNothing) {
    SetupServer setup(net_config("10.0.0.1"));
    // A first save gives the file, the page and the live configuration a state to keep.
    const auto first = network_settings("10.0.0.2");
    ASSERT_EQ(setup.save(first, "första lösenordet").status, 200);
    const auto file_before = testing_support::TempDir::read(setup.file);
    const auto live_before = setup.live->snapshot();
    const auto shown_before = setup.get("/setup/config", credentials("första lösenordet")).body;

    auto unknown_printer = first;
    unknown_printer["printer"] = "laser";
    auto same_port = first;
    same_port["cleancash"]["enabled"] = true;
    same_port["cleancash"]["port"] = "COM3";
    same_port["scanner"]["enabled"] = true;
    same_port["scanner"]["port"] = "com3";
    auto no_address = first;
    no_address["net_printer"] = "  ";
    auto wrong_type = first;
    wrong_type["width"] = "576";
    struct Case {
        const char* what;
        std::string body;
        std::string headers;
        int status;
        std::string error;  // the start of the answer's text
    };
    const auto auth = credentials("första lösenordet");
    const std::vector<Case> cases = {
        {"not JSON typed", Json{{"settings", first}}.dump(), auth + "Content-Type: text/plain\r\n", 415, ""},
        {"malformed JSON", "{\"settings\":", auth + json_type, 400, ""},
        // Read with the service's bound on nesting, before the password is looked at.
        {"JSON nested a thousand deep, without the password", std::string(1000, '[') + std::string(1000, ']'),
         json_type, 400, "Failed to parse the request body as JSON"},
        {"no settings", R"({"new_password":"annat12"})", auth + json_type, 400,
         R"({"error":"ogiltiga inställningar: )"},
        {"settings of a wrong type", Json{{"settings", wrong_type}}.dump(), auth + json_type, 400,
         R"({"error":"ogiltiga inställningar: )"},
        {"a password of nine letters", Json{{"settings", first}, {"new_password", "åäöåäöåäö"}}.dump(),
         auth + json_type, 400, R"({"error":"lösenordet måste ha minst 10 tecken"})"},
        {"an unknown printer", Json{{"settings", unknown_printer}}.dump(), auth + json_type, 400,
         R"({"error":"okänd skrivare \"laser\" - usb, network, windows eller worldline"})"},
        {"no network address", Json{{"settings", no_address}}.dump(), auth + json_type, 400,
         R"({"error":"nätverksskrivarens adress måste anges"})"},
        {"one port for both services", Json{{"settings", same_port}}.dump(), auth + json_type, 400,
         R"({"error":"CleanCash och skannern kan inte använda samma serieport"})"},
        {"the old password", Json{{"settings", first}}.dump(), credentials(own_password) + json_type, 401,
         ""},
    };
    for (const auto& c : cases) {
        const auto answer = setup.post("/setup/config", c.body, c.headers);
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.body.substr(0, c.error.size()), c.error) << c.what << ": " << answer.body;
        EXPECT_EQ(testing_support::TempDir::read(setup.file), file_before) << c.what;
        EXPECT_EQ(setup.live->snapshot(), live_before) << c.what;
        EXPECT_EQ(setup.get("/setup/config", auth).body, shown_before) << c.what;
    }

    // A file that cannot be written: 500 with the system's text, and still nothing changes.
    auto live = std::make_shared<LiveConfig>(net_config("10.0.0.1"));
    pellico_test::RouterServer unwritable(pellico::setup_routes::setup_router(
        live, setup.dir.path() / "no-such-folder" / "p.json", own_password));
    const auto answer = unwritable.post("/setup/config", Json{{"settings", first}}.dump(),
                                        credentials(own_password) + json_type);
    EXPECT_EQ(answer.status, 500);
    EXPECT_NE(answer.body.find("no-such-folder"), std::string::npos) << answer.body;
    EXPECT_EQ(live->snapshot().net_printer, "10.0.0.1");
}

// A guess at a short password over the network is a matter of minutes: new
// ones have ten letters at least, and one saved before still opens the page.
TEST(hostile_setup_password, NewPasswordsHaveTenLettersAndAShortOneSavedBeforeStillOpens) {
    SetupServer setup(net_config("10.0.0.1"));
    auto file = PrinterFile::from_config(net_config("10.0.0.1"), std::nullopt);
    file.password_sha256 = sha256_hex("kort");
    ASSERT_TRUE(file.save(setup.file));
    auto live = std::make_shared<LiveConfig>(net_config("10.0.0.1"));
    pellico_test::RouterServer server(pellico::setup_routes::setup_router(live, setup.file, own_password));
    const auto save = [&](const std::string& new_password, const std::string& password) {
        return server.post("/setup/config",
                           Json{{"settings", network_settings("10.0.0.2")}, {"new_password", new_password}}.dump(),
                           credentials(password) + json_type);
    };

    const auto refused = save("123456789", "kort");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"({"error":"lösenordet måste ha minst 10 tecken"})");
    EXPECT_EQ(server.request("GET", "/setup", {}, credentials("kort")).status, 200) << "the old one still opens";
    ASSERT_EQ(save("1234567890", "kort").status, 200);
    EXPECT_EQ(server.request("GET", "/setup", {}, credentials("kort")).status, 401);
    EXPECT_EQ(server.request("GET", "/setup", {}, credentials("1234567890")).status, 200);
}

TEST(setup_config, WithoutASettingsFileNothingCanBeSaved) {
    SetupServer setup(net_config("10.0.0.1"), false);
    const auto answer = setup.save(network_settings("10.0.0.2"));
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(answer.body,
              R"({"error":"pellico är startad utan --config - inställningarna kan inte sparas"})");
    EXPECT_EQ(setup.live->snapshot().net_printer, "10.0.0.1");
}

TEST(setup_config, ASaveWritesTheSettingsPlusTheNewHashAndChangesThePassword) {
    SetupServer setup(net_config("10.0.0.1"));
    auto settings = network_settings("10.0.0.2:9101");
    settings["dialect"] = "star";
    settings["width"] = 384;
    // A hash sent along is not taken: only new_password changes the password.
    auto posted = settings;
    posted["password_sha256"] = sha256_hex("inbrott");
    const auto answer = setup.save(posted, "åäöüåäöüåä");  // ten letters in twenty bytes
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"({"saved":true,"restart_needed":false,"supervised":false})");

    auto expected = settings;
    expected["password_sha256"] = sha256_hex("åäöüåäöüåä");
    EXPECT_EQ(Json::parse(testing_support::TempDir::read(setup.file)), expected);
    struct stat mode {};
    ASSERT_EQ(::stat(setup.file.c_str(), &mode), 0);
    EXPECT_EQ(mode.st_mode & 0777, 0600u);

    const auto live = setup.live->snapshot();
    EXPECT_EQ(live.net_printer, "10.0.0.2:9101");
    EXPECT_EQ(live.options.dialect, pellico::config::Dialect::StarPrnt);
    EXPECT_EQ(live.options.width, 384u);
    EXPECT_EQ(setup.get("/setup/config").status, 401);
    EXPECT_EQ(setup.get("/setup/config", credentials("inbrott")).status, 401);
    EXPECT_EQ(Json::parse(setup.get("/setup/config", credentials("åäöüåäöüåä")).body)["settings"], settings);

    // An empty new password keeps the one saved.
    ASSERT_EQ(setup.save(settings, "", "åäöüåäöüåä").status, 200);
    EXPECT_EQ(Json::parse(testing_support::TempDir::read(setup.file))["password_sha256"], sha256_hex("åäöüåäöüåä"));
}

TEST(setup_config, ChangedServicesAskForARestartUntilTheyAreSavedBack) {
    SetupServer setup(net_config("10.0.0.1"));
    const auto start = network_settings("10.0.0.1");
    auto scanner = start;
    scanner["scanner"]["enabled"] = true;
    scanner["scanner"]["port"] = "/dev/ttyS4";
    auto answer = setup.save(scanner);
    EXPECT_EQ(answer.body, R"({"saved":true,"restart_needed":true,"supervised":false})");
    EXPECT_EQ(Json::parse(setup.get("/setup/config").body)["restart_needed"], true);
    answer = setup.save(start);
    EXPECT_EQ(answer.body, R"({"saved":true,"restart_needed":false,"supervised":false})");
    EXPECT_EQ(Json::parse(setup.get("/setup/config").body)["restart_needed"], false);
}

TEST(setup_config, ConcurrentSavesLeaveTheFileThePageAndTheLiveConfigurationAgreeing) {
    SetupServer setup(net_config("10.0.0.1"));
    std::vector<std::thread> savers;
    std::vector<int> statuses(16);
    for (int i = 0; i < 16; ++i) {
        savers.emplace_back([&, i] {
            statuses[i] = setup.save(network_settings("10.0.1." + std::to_string(i) + ":9100")).status;
        });
    }
    for (auto& saver : savers) saver.join();
    for (const int status : statuses) EXPECT_EQ(status, 200);
    const auto in_file = Json::parse(testing_support::TempDir::read(setup.file))["net_printer"].get<std::string>();
    EXPECT_EQ(setup.settings_shown()["net_printer"], in_file);
    EXPECT_EQ(setup.live->snapshot().net_printer, in_file);
}

TEST(setup_config, ListsAnswerTheirFailuresWithTwoHundred) {
    SetupServer setup(net_config(nowhere()));
    auto answer = setup.get("/setup/windows-printers");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"error":"skrivarköer finns bara på Windows"})");

    for (const auto* path : {"/setup/usb-printers", "/setup/serial-ports"}) {
        answer = setup.get(path);
        EXPECT_EQ(answer.status, 200) << path;
        const auto listed = Json::parse(answer.body);
        ASSERT_EQ(listed.size(), 1u) << answer.body;
        const auto key = listed.begin().key();
        EXPECT_TRUE(key == "error" || key == "devices" || key == "ports") << answer.body;
    }
}

TEST(setup_config, SerialPortsAreDescribedByTheirKind) {
    using pellico::serial_ports::PortInfo;
    using pellico::serial_ports::Transport;
    struct Case {
        PortInfo port;
        std::string description;
    };
    const std::vector<Case> cases = {
        {{"/dev/ttyUSB0", Transport::Usb, 0x1a86, 0x7523, "", ""}, "USB 1a86:7523"},
        {{"/dev/ttyUSB1", Transport::Usb, 0x0403, 0x6001, "FTDI", "FT232R USB UART"},
         "USB 0403:6001 FTDI FT232R USB UART"},
        {{"/dev/ttyUSB2", Transport::Usb, 0x067b, 0x2303, "", "USB-Serial Controller"},
         "USB 067b:2303  USB-Serial Controller"},
        {{"/dev/ttyACM0", Transport::Usb, 0x04b8, 0x0e28, "EPSON ", ""}, "USB 04b8:0e28 EPSON"},
        {{"/dev/ttyS0", Transport::BuiltIn, 0, 0, "", ""}, "inbyggd"},
        {{"/dev/rfcomm0", Transport::Bluetooth, 0, 0, "", ""}, "Bluetooth"},
        {{"/dev/ttyX", Transport::Other, 0, 0, "", ""}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pellico::serial_ports::description(c.port), c.description) << c.port.port;
}

TEST(setup_actions, TestPagePrintsWithTheSavedPrinter) {
    testing_support::TempDir dir;
    testing_support::SocatPrinter printer(dir.path() / "cap.bin");
    ASSERT_TRUE(printer.running());
    SetupServer setup(net_config(nowhere()));

    auto answer = setup.post("/setup/test");
    EXPECT_EQ(answer.status, 502);
    const auto failure = Json::parse(answer.body);
    ASSERT_TRUE(failure.contains("error")) << answer.body;
    EXPECT_FALSE(failure["error"].get<std::string>().empty());

    ASSERT_EQ(setup.save(network_settings(printer.address())).status, 200);
    answer = setup.post("/setup/test");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"printed":true})");
    const auto capture = printer.captured(9);
    // Initialise, centre, then the first raster band.
    const std::string start("\x1b\x40\x1b\x61\x01\x1d\x76\x30\x00", 9);
    EXPECT_EQ(capture.substr(0, start.size()), start);
}

TEST(setup_actions, TestLayoutReadsAsAReceiptLayout) {
    const auto json = pellico::setup_routes::test_layout();
    EXPECT_TRUE(json.dump().starts_with(
        R"({"receipt_width":"80mm","rows":[{"type":"text","style":"dbl_height","columns":["Vexo provutskrift"],"align":"center"},)"));
    EXPECT_NE(json.dump().find(R"("tabs_percent":[0.0,60.0,100.0])"), std::string::npos);
    const auto layout = pellico::receipt_layout_types::from_json_value(json);
    ASSERT_TRUE(layout) << layout.error().message;
    EXPECT_EQ(layout->rows.size(), 5u);
    EXPECT_FALSE(json.contains("footer"));
    EXPECT_FALSE(json.contains("document_number"));
}

TEST(setup_actions, RestartWithoutTheServiceWrapperIsRefusedAndTheServiceRuns) {
    ASSERT_EQ(std::getenv("VEXO_SERVICE"), nullptr) << "run this test outside the service wrapper";
    SetupServer setup(net_config(nowhere()));
    const auto answer = setup.post("/setup/restart");
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(answer.body, R"({"error":"pellico körs inte som Vexo-tjänst - starta om den för hand"})");
    EXPECT_EQ(setup.get("/setup/config").status, 200);
    EXPECT_EQ(Json::parse(setup.get("/setup/config").body)["supervised"], false);
}

}  // namespace
