#include "pellico/src/print_server.hpp"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "base/src/base64.hpp"
#include "pellico/src/http_listener.hpp"
#include "pellico/src/http_server.hpp"
#include "pellico/src/port_probe.hpp"
#include "pellico/src/runtime.hpp"
#include "tests/pellico/fixtures.hpp"
#include "tests/pellico/printer_listeners.hpp"
#include "tests/pellico/router_server.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
using pellico::config::Config;
using pellico::config::Dialect;

std::string hex(std::string_view bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        static constexpr char digits[] = "0123456789ABCDEF";
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string repeated(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

std::string png_bytes() {
    std::vector<unsigned char> grey(8 * 8, 0);
    std::string png;
    const auto append = [](void* out, void* data, int size) {
        static_cast<std::string*>(out)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
    };
    stbi_write_png_to_func(append, &png, 8, 8, 1, grey.data(), 8);
    return png;
}

// The print server's router on a loopback port of its own, on a real runtime.
class PrintServer : public pellico_test::RouterServer {
  public:
    explicit PrintServer(Config config)
        : RouterServer(pellico::http_server::print_server_router(std::move(config), std::nullopt)) {}
};

Config net_config(const std::string& printer, Dialect dialect = Dialect::EscPos) {
    Config config;
    config.net_printer = printer;
    config.options.dialect = dialect;
    return config;
}

std::string print_response(bool success, const std::string& message) {
    return nlohmann::ordered_json{{"success", success}, {"message", message}}.dump();
}

std::string fixture_layout() { return pellico_test::fixture("qr_receipt.json"); }

TEST(print_server, RouterAnswersUnknownPathsMethodsAndHead) {
    PrintServer server(net_config("127.0.0.1:" + std::to_string(testing_support::free_port())));
    EXPECT_EQ(server.request("GET", "/print").status, 405);
    EXPECT_EQ(server.request("GET", "/nowhere").status, 404);
    EXPECT_EQ(server.request("GET", "/asset/logo").status, 404);
    EXPECT_EQ(server.request("GET", "/setup").status, 401);
    const auto head = server.request("HEAD", "/status");
    EXPECT_EQ(head.status, 503);
    EXPECT_EQ(head.body, "");
}

TEST(print_server, OversizedLayoutIsRefusedBeforeAnyLogLine) {
    PrintServer server(net_config("127.0.0.1:" + std::to_string(testing_support::free_port())));
    testing::internal::CaptureStderr();
    const auto answer = server.post("/print_layout", std::string(2'097'153, ' '));
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.status, 413);
    EXPECT_EQ(log, "");
    // Within the limit, a body over a mebibyte reaches its handler (which
    // finds no printer here).
    EXPECT_EQ(server.post("/feed_cut", std::string(1'500'000, ' ') + "{}").status, 500);
}

TEST(print_server, PrintsALayoutThenFeedsAndCuts) {
    testing_support::TempDir dir;
    testing_support::SocatPrinter printer(dir.path() / "cap.bin");
    ASSERT_TRUE(printer.running());
    PrintServer server(net_config(printer.address()));

    const auto printed = server.post("/print_layout", fixture_layout());
    EXPECT_EQ(printed.status, 200);
    EXPECT_EQ(printed.body, print_response(true, "printed successfully"));
    const auto capture = printer.captured(11);
    EXPECT_EQ(hex(capture.substr(0, 11)), "1B 40 1B 61 01 1D 76 30 00 48 00");

    const auto fed = server.post("/feed_cut", R"({"feed":3,"cut":true})");
    EXPECT_EQ(fed.status, 200);
    const auto after = printer.captured(capture.size() + 7);
    EXPECT_EQ(hex(after.substr(capture.size())), "1B 40 0A 0A 0A 1B 69");
}

TEST(print_server, FeedCutBodies) {
    testing_support::RecordingPrinter printer;
    PrintServer server(net_config(printer.address()));
    struct Case {
        std::string body;
        int status;
        std::string message_start;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {"", 200, "printed successfully", "1B 40"},
        {"{}", 200, "printed successfully", "1B 40"},
        {"{\"feed\":2,\"other\":1}", 200, "printed successfully", "1B 40 0A 0A"},
        {"\n", 400, "invalid JSON: ", ""},
        {"nonsense", 400, "invalid JSON: ", ""},
        {R"({"feed":1,"feed":2})", 400, "invalid JSON: duplicate field `feed`", ""},
        {R"({"feed":-1})", 400, "invalid JSON: ", ""},
        // One ESC d n feeds at most 255 lines; more would hold the printer for hours.
        {R"({"feed":255})", 200, "printed successfully", "1B 40" + repeated(" 0A", 255)},
        {R"({"feed":256,"cut":true})", 400, "feed must be 0-255", ""},
        {R"({"feed":4294967295})", 400, "feed must be 0-255", ""},
    };
    std::size_t connections = 0;
    for (const auto& c : cases) {
        const auto answer = server.post("/feed_cut", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body;
        const auto json = nlohmann::json::parse(answer.body);
        EXPECT_EQ(json["message"].get<std::string>().rfind(c.message_start, 0), 0u) << answer.body;
        EXPECT_EQ(json["success"], c.status == 200);
        if (c.status == 200) {
            ASSERT_TRUE(printer.wait_closed(++connections));
            EXPECT_EQ(hex(printer.received().back()), c.printed) << c.body;
        }
    }
    EXPECT_EQ(printer.received().size(), connections);
}

TEST(print_server, PrintRequestBodies) {
    testing_support::RecordingPrinter printer;
    PrintServer server(net_config(printer.address()));
    const std::string png = png_bytes();
    const auto form = [](const std::vector<std::pair<std::string, std::string>>& fields) {
        std::string body;
        for (const auto& [name, data] : fields) {
            body += "--BND\r\nContent-Disposition: form-data; name=\"" + name +
                    "\"; filename=\"x.png\"\r\n\r\n" + data + "\r\n";
        }
        return body + "--BND--\r\n";
    };
    const std::string multipart = "Content-Type: multipart/form-data; boundary=BND\r\n";
    struct Case {
        std::string body;
        std::string headers;
        int status;
        std::string message_start;
    };
    const std::vector<Case> cases = {
        {form({{"other", png}}), multipart, 400, "missing 'file' field"},
        {form({{"note", "x"}, {"file", png}, {"file", "not an image"}}), multipart, 200,
         "printed successfully"},
        {form({{"file", png}}), "Content-Type: Multipart/form-data; boundary=BND\r\n", 400, "invalid JSON: "},
        {"x", "Content-Type: multipart/form-data\r\n", 400, "parse multipart: "},
        {"--BND\r\nbroken\r\n\r\n", multipart, 400, "parse multipart field: "},
        {"--BND\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nno end", multipart, 400,
         "read multipart file: "},
        {R"({"type":"","data":""})", "", 400, "missing 'type' field"},
        {R"({"data":""})", "", 400, "invalid JSON: missing field `type`"},
        {R"({"type":"png","data":"aGVqaA"})", "", 400, "invalid base64: "},
        {R"({"type":"png","data":"aGVq"})", "", 500, "decode image: "},
        {R"({"type":"png","data":"aGVq","feed":256})", "", 400, "feed must be 0-255"},
    };
    for (const auto& c : cases) {
        const auto answer = server.post("/print", c.body, c.headers);
        EXPECT_EQ(answer.status, c.status) << c.body;
        const auto json = nlohmann::json::parse(answer.body);
        EXPECT_EQ(json["message"].get<std::string>().rfind(c.message_start, 0), 0u) << answer.body;
    }
    ASSERT_TRUE(printer.wait_closed(1));
    EXPECT_EQ(printer.received().size(), 1u);
}

TEST(print_server, JsonImageWithoutFeedAndCutOverridesTheConfiguration) {
    testing_support::RecordingPrinter printer;
    auto config = net_config(printer.address());
    config.options.cut = true;
    PrintServer server(config);
    const std::string png = png_bytes();
    const auto base64 = base::base64::encode(png);
    const auto answer =
        server.post("/print", R"({"type":"jpeg","feed":0,"cut":false,"data":")" + base64 + "\"}");
    EXPECT_EQ(answer.status, 200) << answer.body;
    ASSERT_TRUE(printer.wait_closed(1));
    const auto sent = hex(printer.received().back());
    // The raster ends the job: no LF, no cut after it.
    EXPECT_NE(sent.substr(sent.size() - 5), "1B 69");
    EXPECT_NE(sent.substr(sent.size() - 2), "0A");
}

TEST(print_server, UnreachablePrinterFailsTheLayout) {
    PrintServer server(net_config("127.0.0.1:" + std::to_string(testing_support::free_port())));
    testing::internal::CaptureStderr();
    const auto answer = server.post("/print_layout", fixture_layout());
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.status, 500);
    const auto json = nlohmann::json::parse(answer.body);
    EXPECT_EQ(json["success"], false);
    EXPECT_NE(log.find("[PrintLayout] job received: "), std::string::npos) << log;
    EXPECT_NE(log.find("[PrintLayout] error: " + json["message"].get<std::string>()), std::string::npos)
        << log;
}

TEST(print_server, BadLayoutsAreRefusedUnlogged) {
    PrintServer server(net_config("127.0.0.1:9"));
    for (const std::string path : {"/print_layout", "/render_pdf"}) {
        testing::internal::CaptureStderr();
        const auto answer = server.post(path, "{\"rows\":");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(nlohmann::json::parse(answer.body)["message"].get<std::string>().rfind("invalid JSON: ", 0),
                  0u);
    }
}

// A list of `count` zeros, as a sender fills a body of two megabytes with
// values cheap to write and costly to hold.
std::string zero_list(std::size_t count) {
    std::string list = "[";
    for (std::size_t i = 0; i < count; ++i) list += i ? ",0" : "0";
    return list + "]";
}

// A text row of `columns` columns, each with its tab, alignment and style.
nlohmann::ordered_json wide_row(std::size_t columns, std::size_t tabs) {
    nlohmann::ordered_json row{{"type", "text"}, {"style", "normal"}};
    for (std::size_t i = 0; i < columns; ++i) {
        row["columns"].push_back("x");
        row["alignments"].push_back("left");
        row["column_styles"].push_back(nullptr);
    }
    for (std::size_t i = 0; i < tabs; ++i) row["tabs_percent"].push_back(100.0 * static_cast<double>(i) / 48);
    return row;
}

std::string layout_with_rows(const nlohmann::ordered_json& rows) {
    return nlohmann::ordered_json{{"receipt_width", "80mm"}, {"rows", rows}}.dump();
}

// Every JSON body is counted against what its route can use before it is
// read into a tree: a job of a million values once held 150 MB a request.
TEST(print_server, BodiesBeyondWhatAPrinterPrintsAreRefusedUnlogged) {
    testing_support::RecordingPrinter printer;
    PrintServer server(net_config(printer.address()));
    const std::string million = zero_list(1'040'000);
    const std::string many_tabs =
        R"({"receipt_width":"80mm","rows":[{"type":"text","style":"normal","columns":["x"],"tabs_percent":)" +
        zero_list(1'030'000) + "}]}";
    const std::string too_many_values = "request body too large: too many values";
    struct Case {
        std::string path;
        std::string body;
        int status;
        std::string message_start;
    };
    const std::vector<Case> cases = {
        {"/print_layout", million, 413, too_many_values},
        {"/render_pdf", million, 413, too_many_values},
        {"/print", R"({"type":"png","data":"aGVq","pad":)" + million + "}", 413, too_many_values},
        {"/feed_cut", R"({"pad":)" + million + "}", 413, too_many_values},
        {"/print_layout", many_tabs, 413, too_many_values},
        // A line of the widest paper holds 48 columns of the printer's narrowest letters.
        {"/print_layout", layout_with_rows(nlohmann::ordered_json::array({wide_row(1, 49)})), 413,
         "layout too large: a row of 49 tabs_percent entries; a line holds at most 48 columns"},
        {"/render_pdf", layout_with_rows(nlohmann::ordered_json::array({wide_row(49, 0)})), 413,
         "layout too large: a row of 49 columns; a line holds at most 48 columns"},
        {"/print_layout", layout_with_rows(nlohmann::ordered_json::array({wide_row(48, 48)})), 200,
         "printed successfully"},
        {"/print", R"({"type":"png","data":"aGVq","pad":[0,0]})", 500, "decode image: "},
        {"/feed_cut", R"({"pad":[0,0]})", 200, "printed successfully"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const auto answer = server.post(c.path, c.body);
        const auto log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer.status, c.status) << c.path << " " << c.body.substr(0, 80);
        const auto json = nlohmann::json::parse(answer.body, nullptr, false);
        ASSERT_TRUE(json.is_object()) << answer.body;
        EXPECT_EQ(json["message"].get<std::string>().rfind(c.message_start, 0), 0u) << answer.body;
        if (c.status == 413) {
            EXPECT_EQ(log, "") << c.path;
        }
    }

    // The longest printout a till sends in values: three thousand rows of
    // three columns, each with its tabs and alignments.
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (int i = 0; i < 3000; ++i) {
        rows.push_back({{"type", "text"},
                        {"style", "normal"},
                        {"columns", {"Kanelbulle", "2 st", "50:00"}},
                        {"tabs_percent", {0, 50, 75}},
                        {"alignments", {"left", "right", "right"}},
                        {"column_styles", {nullptr, nullptr, "bold_total"}},
                        {"row_id", i}});
    }
    const auto longest = server.post("/render_pdf", layout_with_rows(rows));
    EXPECT_EQ(longest.status, 200) << longest.body.substr(0, 200);
}

TEST(print_server, OpensTheDrawer) {
    Config usb;
    PrintServer usb_server(usb);
    const auto refused = usb_server.post("/open_drawer");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(
        refused.body,
        print_response(false, "opening the cash drawer needs a network printer (--net-printer) for now"));

    testing_support::RecordingPrinter printer;
    PrintServer star_server(net_config(printer.address(), Dialect::StarPrnt));
    const auto opened = star_server.post("/open_drawer");
    EXPECT_EQ(opened.status, 200);
    EXPECT_EQ(opened.body, print_response(true, "drawer opened"));
    ASSERT_TRUE(printer.wait_closed(1));
    EXPECT_EQ(hex(printer.received().back()), "1B 40 1B 07 14 14 07");
}

TEST(print_server, StatusReportsEveryKeyInOrder) {
    auto config = net_config("127.0.0.1:" + std::to_string(testing_support::free_port()));
    config.serial.port = "";
    config.asset_dir = "no-such-assets";
    PrintServer server(config);
    const auto answer = server.request("GET", "/status");
    EXPECT_EQ(answer.status, 503);
    const auto json = nlohmann::ordered_json::parse(answer.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"healthy", "printer", "printer_connected", "usb_connected",
                                              "usb_vendor", "usb_product", "serial_connected", "serial_port",
                                              "ws_addr", "width", "asset_dir", "uptime_seconds"}));
    EXPECT_EQ(json["healthy"], false);
    EXPECT_EQ(json["printer"], "network");
    EXPECT_EQ(json["printer_connected"], false);
    EXPECT_EQ(json["serial_connected"], false);
    EXPECT_EQ(json["serial_port"], "");
    EXPECT_EQ(json["width"], 576);
    EXPECT_EQ(json["asset_dir"], "no-such-assets");
    EXPECT_TRUE(json["uptime_seconds"].is_number_float());
}

TEST(print_server, StatusOfReachableAndQueuePrinters) {
    testing_support::TempDir dir;
    testing_support::RecordingPrinter printer;
    auto config = net_config(printer.address());
    config.serial.port = dir.path().string();
    config.asset_dir = dir.path();
    PrintServer server(config);
    const auto up = server.request("GET", "/status");
    EXPECT_EQ(up.status, 200);
    const auto json = nlohmann::json::parse(up.body);
    EXPECT_EQ(json["healthy"], true);
    EXPECT_EQ(json["serial_connected"], true);
    EXPECT_EQ(json["asset_dir"], std::filesystem::canonical(dir.path()).string());

    Config queue;
    queue.windows_printer = "Kassa 1";
    PrintServer queue_server(queue);
    const auto down = queue_server.request("GET", "/status");
    EXPECT_EQ(down.status, 503);
    EXPECT_EQ(nlohmann::json::parse(down.body)["printer"], "windows");
}

TEST(print_server, DocsPageListsThePrintingRoutes) {
    PrintServer server(Config{});
    const auto page = server.request("GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.head.find("text/html"), std::string::npos);
    EXPECT_NE(page.body.find("<title>Receipt Printer API</title>"), std::string::npos);
    EXPECT_NE(page.body.find("<h1>Receipt Printer HTTP API</h1>"), std::string::npos);
    const std::vector<std::string> headings = {
        "POST /print — JSON",
        "POST /print — File upload",
        "POST /print_layout — structured ReceiptLayout JSON",
        "POST /render_pdf &mdash; the same layout as an A4 PDF",
        "POST /feed_cut — paper advance / cut, no image",
        "POST /asset/{id} &mdash; store the shop logo (PNG only)",
        "GET /asset/{id} &mdash; fetch it back",
        "GET /status",
    };
    std::size_t from = 0;
    for (const auto& heading : headings) {
        const auto at = page.body.find("<h2>" + heading + "</h2>", from);
        ASSERT_NE(at, std::string::npos) << heading;
        from = at;
    }
    EXPECT_EQ(page.body.find("/open_drawer"), std::string::npos);
    EXPECT_EQ(page.body.find("/export"), std::string::npos);
    EXPECT_EQ(page.body.find("/setup"), std::string::npos);
}

}  // namespace
