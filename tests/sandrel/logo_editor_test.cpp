#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "src/bin/sandrel/logga.hpp"
#include "src/printer_service_config.hpp"
#include "src/receipt_logo.hpp"
#include "tests/sandrel/setup_server.hpp"
#include "tests/support/http_test_server.hpp"

namespace {

using testing_support::HttpTestServer;
using testing_support::ScriptedAnswer;
using testing_support::SetupServer;
using testing_support::TempDir;

constexpr std::chrono::milliseconds kShortTimeout{300};
constexpr const char* kPng64 =
    "iVBORw0KGgoAAAANSUhEUgAAABAAAAAIAQAAAADYDUI6AAAAEUlEQVR4nGP4wM/A/4EBgwQAX7gH+dQ/8OYAAAAASUVORK5CYII=";

std::string fixture(const std::string& name) {
    return TempDir::read(std::filesystem::path(VEXO_SOURCE_DIR) / "tests/sandrel" / name);
}

void aim_at(const SetupServer& page, const std::string& base_url) {
    page.dir().write("config/printer_service.json",
                     R"({"printer_service":{"base_url":")" + base_url + R"("}})");
}

std::string away() {
    return "http://127.0.0.1:" + std::to_string(testing_support::unused_loopback_port());
}

// The loader's own message for the missing printer_service.json.
std::string unreadable_address(const SetupServer& page) {
    return "kunde inte läsa skrivartjänstens adress: " +
           tovarn::printer_service_config::PrinterServiceConfig::load(page.paths().printer_service_path)
               .error()
               .message;
}

std::string error_answer(int status, const std::string& message) {
    return std::to_string(status) + " " + nlohmann::ordered_json{{"error", message}}.dump();
}

TEST(logo_editor, settings_merge_the_body_into_the_current_ones_and_keep_the_source) {
    SetupServer page;
    const auto& file = page.paths().receipt_logo_path;
    const std::string width_range = R"(400 {"error":"width_percent must be greater than 0 and at most 100"})";
    const auto settings = [](const char* enabled, const char* align, const char* width) {
        return fmt::format(R"(200 {{"enabled":{},"source":"logo","align":"{}","width_percent":{}}})", enabled,
                           align, width);
    };
    const struct {
        std::string body;
        std::string answer;
    } table[] = {
        // No file yet: the defaults, merged with the body.
        {"{}", settings("false", "center", "40.0")},
        {R"({"enabled":true,"align":5,"width_percent":"wide"})", settings("true", "center", "40.0")},
        {R"({"align":"middle"})", R"(400 {"error":"unknown align \"middle\""})"},
        {R"({"align":"Left"})", R"(400 {"error":"unknown align \"Left\""})"},
        {R"({"align":"a\"b\\"})", R"(400 {"error":"unknown align \"a\\\"b\\\\\""})"},
        {R"({"width_percent":0})", width_range},
        {R"({"width_percent":-5})", width_range},
        {R"({"width_percent":100.5})", width_range},
        {R"({"width_percent":100,"align":"right"})", settings("true", "right", "100.0")},
        {R"({"width_percent":60,"align":"left","source":"other","enabled":"no"})",
         settings("true", "left", "60.0")},
        {"", R"(400 {"error":"invalid JSON body"})"},
        {"[1]", settings("true", "left", "60.0")},
    };
    for (const auto& row : table) EXPECT_EQ(page.ask("POST", "/logo", row.body), row.answer) << row.body;
    EXPECT_EQ(TempDir::read(file), fixture("golden/receipt_logo.json"));
    const auto loaded = tovarn::receipt_logo::ReceiptLogoConfig::load(file);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_TRUE(loaded->enabled);
    EXPECT_EQ(loaded->source, "logo");
    EXPECT_EQ(loaded->align, tovarn::receipt_layout::Align::Left);
    EXPECT_EQ(loaded->width_percent, 60.0);

    // A source set in the file by hand stays; a broken file is refused unchanged.
    page.dir().write("config/receipt_logo.json", R"({"source":"shop_2","width_percent":150})");
    const std::string refused = page.ask("POST", "/logo", R"({"width_percent":50})");
    EXPECT_TRUE(refused.starts_with(R"(500 {"error":")" + file.string() + ": ")) << refused;
    EXPECT_EQ(TempDir::read(file), R"({"source":"shop_2","width_percent":150})");
    page.dir().write("config/receipt_logo.json", R"({"source":"shop_2"})");
    EXPECT_EQ(page.ask("POST", "/logo", R"({"source":"logo"})"),
              R"(200 {"enabled":false,"source":"shop_2","align":"center","width_percent":40.0})");
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        EXPECT_EQ(entry.path().filename(), "receipt_logo.json");
    }
}

TEST(logo_editor, an_upload_goes_to_the_printer_service_as_it_was_sent_and_its_answer_comes_back) {
    SetupServer page;
    HttpTestServer printer;
    const std::string ok = R"({"success":true,"message":"stored","width":16,"height":8})";
    const std::string upload = std::string(R"({"data":")") + kPng64 + R"("})";
    struct Row {
        ScriptedAnswer printer;
        std::string answer;
    };
    const Row table[] = {
        {ScriptedAnswer(200, ok), "200 " + ok},
        // The printer service refuses the picture itself: a bad request, not a bad gateway.
        {ScriptedAnswer(400, R"({"success":false,"message":"not a PNG","width":0,"height":0})"),
         R"(400 {"error":"not a PNG"})"},
        {ScriptedAnswer(400, R"({"success":false,"message":7})"),
         R"(400 {"error":"skrivaren svarade 400 Bad Request"})"},
        {ScriptedAnswer(413, R"({"success":false,"message":"upload too large"})"),
         R"(413 {"error":"upload too large"})"},
        {ScriptedAnswer(403, R"({"success":false,"message":"foreign origin"})"),
         R"(502 {"error":"foreign origin"})"},
        {ScriptedAnswer(500, "{}"), R"(502 {"error":"skrivaren svarade 500 Internal Server Error"})"},
        // An unreadable refusal is read as the object that says so.
        {ScriptedAnswer(500, "<html>oops</html>", "text/html"),
         R"(502 {"error":"oläsbart svar från skrivaren"})"},
        {ScriptedAnswer(201, "stored", "text/plain"),
         R"(200 {"success":false,"message":"oläsbart svar från skrivaren"})"},
    };
    for (const std::string& base : {printer.base_url(), printer.base_url() + "/"}) {
        aim_at(page, base);
        for (const Row& row : table) {
            printer.answer(row.printer);
            EXPECT_EQ(page.ask("POST", "/logo/image", upload), row.answer)
                << base << " " << row.printer.status;
        }
    }
    const auto requests = printer.requests();
    ASSERT_EQ(requests.size(), 16u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].target, i < 8 ? "/asset/logo" : "//asset/logo");
        EXPECT_EQ(requests[i].body, std::string(R"({"type":"png","data":")") + kPng64 + R"("})");
        EXPECT_EQ(requests[i].header("Content-Type"), "application/json");
    }

    // The source of the settings names the asset.
    page.dir().write("config/receipt_logo.json", R"({"source":"shop_2"})");
    printer.answer(ScriptedAnswer(200, ok));
    EXPECT_EQ(page.ask("POST", "/logo/image", R"({"data":""})"), "200 " + ok);
    EXPECT_EQ(printer.requests().back().target, "//asset/shop_2");

    const std::string missing = R"x(400 {"error":"missing data (base64-encoded PNG)"})x";
    for (const std::string_view body : {R"({"data":123})", R"({"png":"x"})", R"(["x"])"}) {
        EXPECT_EQ(page.ask("POST", "/logo/image", body), missing) << body;
    }
    EXPECT_EQ(page.ask("POST", "/logo/image", "{"), R"(400 {"error":"invalid JSON body"})");
    EXPECT_EQ(printer.requests().size(), 17u);

    aim_at(page, away());
    const std::string unreachable = page.ask("POST", "/logo/image", upload);
    EXPECT_TRUE(unreachable.starts_with(R"(502 {"error":"nådde inte skrivaren på http://127.0.0.1:)"))
        << unreachable;
    std::filesystem::remove(page.paths().printer_service_path);
    EXPECT_EQ(page.ask("POST", "/logo/image", upload), error_answer(502, unreadable_address(page)));
}

TEST(logo_editor, the_settings_page_says_whether_the_printer_service_holds_the_picture) {
    SetupServer page;
    HttpTestServer printer;
    aim_at(page, printer.base_url());
    const std::string settings =
        R"(200 {"enabled":false,"source":"logo","align":"center","width_percent":40.0,)";
    const struct {
        ScriptedAnswer printer;
        std::string state;
    } table[] = {
        {ScriptedAnswer(200, fixture("fixtures/logo.png"), "image/png"),
         R"("stored":true,"printer_error":null})"},
        {ScriptedAnswer(204), R"("stored":true,"printer_error":null})"},
        {ScriptedAnswer(404), R"("stored":false,"printer_error":null})"},
        {ScriptedAnswer(500),
         R"("stored":null,"printer_error":"skrivaren svarade 500 Internal Server Error"})"},
        {ScriptedAnswer(301), R"("stored":null,"printer_error":"skrivaren svarade 301 Moved Permanently"})"},
    };
    for (const auto& row : table) {
        printer.answer(row.printer);
        EXPECT_EQ(page.ask("GET", "/logo"), settings + row.state) << row.printer.status;
    }
    for (const auto& request : printer.requests())
        EXPECT_EQ(request.method + " " + request.target, "GET /asset/logo");

    aim_at(page, away());
    const std::string unreachable = page.ask("GET", "/logo");
    EXPECT_TRUE(unreachable.starts_with(
        settings + R"("stored":null,"printer_error":"nådde inte skrivaren på http://127.0.0.1:)"))
        << unreachable;
    std::filesystem::remove(page.paths().printer_service_path);
    EXPECT_EQ(page.ask("GET", "/logo"), settings + R"("stored":null,"printer_error":)" +
                                            nlohmann::ordered_json(unreadable_address(page)).dump() + "}");
    page.dir().write("config/receipt_logo.json", R"({"align":"middle"})");
    EXPECT_EQ(page.ask("GET", "/logo").substr(0, 14), R"(500 {"error":")");
}

TEST(logo_editor, the_preview_passes_the_pictures_bytes_on_as_png) {
    SetupServer page;
    HttpTestServer printer;
    aim_at(page, printer.base_url());
    const std::string png = fixture("fixtures/logo.png");
    printer.answer(ScriptedAnswer(200, png, "application/octet-stream"));
    for (const std::string_view target : {"/logo/preview", "/logo/preview?t=1", "/logo/previewx"}) {
        const std::string raw = testing_support::exchange(
            page.port(), "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const auto head_end = raw.find("\r\n\r\n");
        ASSERT_NE(head_end, std::string::npos) << raw;
        EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 ")) << raw;
        EXPECT_NE(raw.substr(0, head_end).find("\r\nContent-Type: image/png\r\n"), std::string::npos) << raw;
        EXPECT_EQ(raw.substr(head_end + 4), png) << target;
    }
    EXPECT_EQ(printer.requests().back().target, "/asset/logo");

    printer.answer(ScriptedAnswer(404, R"({"error":"none"})"));
    EXPECT_EQ(page.ask("GET", "/logo/preview"), R"(404 {"error":"ingen logga lagrad"})");
    printer.answer(ScriptedAnswer(503, "busy", "text/plain"));
    EXPECT_EQ(page.ask("GET", "/logo/preview"),
              R"(502 {"error":"skrivaren svarade 503 Service Unavailable"})");
    // Only GET of these targets is the logo page's.
    EXPECT_EQ(page.ask("POST", "/logo/preview"), "405 Method Not Allowed");
    EXPECT_EQ(page.ask("GET", "/logo/"), "404 Not Found");
    EXPECT_EQ(page.ask("PUT", "/logo"), "405 Method Not Allowed");

    aim_at(page, away());
    const std::string unreachable = page.ask("GET", "/logo/preview");
    EXPECT_TRUE(unreachable.starts_with(R"(502 {"error":"nådde inte skrivaren på http://127.0.0.1:)"))
        << unreachable;
    std::filesystem::remove(page.paths().printer_service_path);
    EXPECT_EQ(page.ask("GET", "/logo/preview"), error_answer(502, unreadable_address(page)));
}

TEST(logo_editor, a_printer_service_that_never_answers_is_given_up_on) {
    HttpTestServer printer;
    printer.answer(ScriptedAnswer::silence());
    const std::string prefix = "nådde inte skrivaren på " + printer.base_url() + ": ";

    const auto state = sandrel::logga::picture_stored(printer.base_url(), "logo", kShortTimeout);
    EXPECT_EQ(state.at("stored"), nullptr);
    EXPECT_TRUE(state.at("printer_error").get<std::string>().starts_with(prefix)) << state.dump();

    const auto uploaded = sandrel::logga::upload_asset(printer.base_url(), "logo", kPng64, kShortTimeout);
    ASSERT_FALSE(uploaded);
    EXPECT_EQ(uploaded.error().status, 502);
    EXPECT_TRUE(uploaded.error().message.starts_with(prefix)) << uploaded.error().message;

    const auto picture = sandrel::logga::fetch_picture(printer.base_url(), "logo", kShortTimeout);
    ASSERT_FALSE(picture);
    EXPECT_EQ(picture.error().status, 502);
    EXPECT_TRUE(picture.error().message.starts_with(prefix)) << picture.error().message;
}

}  // namespace
