// A page of another site in a shop browser reaching the print server: it
// prints nothing, opens no drawer, changes no logo and replaces no archived
// file; the till (no Origin) and the service's own pages work as before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/src/base64.hpp"
#include "pellico/src/print_server.hpp"
#include "tests/pellico/fixtures.hpp"
#include "tests/pellico/png_files.hpp"
#include "tests/pellico/printer_listeners.hpp"
#include "tests/pellico/router_server.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing_support::TempDir;

struct Post {
    std::string method;
    std::string path;
    std::string body;
    std::string headers;
};

class hostile_printer_pages : public testing::Test {
  protected:
    hostile_printer_pages() {
        dir.write("assets/logo.png", logo);
        dir.write("export/Z1/bokforing.si", "#FLAGGA 0\n");
        dir.write("export/Z1/verifikat.pdf", "%PDF kassans");
    }

    static pellico::config::Config config_of(const fs::path& root, const std::string& printer) {
        pellico::config::Config config;
        config.net_printer = printer;
        config.options.dialect = pellico::config::Dialect::StarPrnt;  // a drawer to open
        config.asset_dir = root / "assets";
        config.export_dir = root / "export";
        return config;
    }

    pellico_test::Answer send(const Post& post, const std::string& origin) const {
        const std::string header = origin.empty() ? "" : "Origin: " + origin + "\r\n";
        return server.request(post.method, post.path, post.body, post.headers + header);
    }

    std::string read(const std::string& name) const { return TempDir::read(dir.path() / name); }

    const std::string logo = pellico_test::black_png(8, 8);
    const std::string layout = pellico_test::fixture("qr_receipt.json");
    const std::vector<Post> posts = {
        {"POST", "/print_layout", layout, ""},
        {"POST", "/print", nlohmann::json{{"type", "png"}, {"data", base::base64::encode(logo)}}.dump(), ""},
        {"POST", "/feed_cut", R"({"feed":3,"cut":true})", ""},
        {"POST", "/open_drawer", "", ""},
        {"POST", "/render_pdf", layout, "X-Export-Voucher: Z1\r\nX-Export-Name: verifikat.pdf\r\n"},
        {"POST", "/asset/logo", nlohmann::json{{"data", base::base64::encode(pellico_test::black_png(4, 4))}}.dump(),
         ""},
        {"DELETE", "/asset/logo", "", ""},
        {"POST", "/export/Z1/bokforing.si", "#FLAGGA 1\n", ""},
        {"POST", "/export/Z9/bokforing.si", "#FLAGGA 1\n", ""},
    };

    TempDir dir;
    testing_support::RecordingPrinter printer;
    pellico_test::RouterServer server{pellico::http_server::print_server_router(config_of(dir.path(), printer.address()),
                                                                               std::nullopt)};
};

TEST_F(hostile_printer_pages, AForeignPageChangesNothing) {
    // The router's Host is "test": every other origin is a page of another site.
    for (const std::string origin :
         {"http://evil.example", "null", "https://test", "http://test:8080", "http://test.evil", "http://[::1]"}) {
        for (const auto& post : posts) {
            const auto answer = send(post, origin);
            EXPECT_EQ(answer.status, 403) << post.method << " " << post.path << " from " << origin;
            EXPECT_EQ(nlohmann::json::parse(answer.body)["message"], "foreign origin") << post.path;
        }
    }
    // The service's own page named first, another site's after it (or the
    // other way round): the request is refused whole, whichever one a check reads.
    for (const std::string origins :
         {"http://test\r\nOrigin: http://evil.example", "http://evil.example\r\norigin: http://test"}) {
        for (const auto& post : posts) {
            const auto answer = send(post, origins);
            EXPECT_EQ(answer.status, 400) << post.method << " " << post.path << " from " << origins;
            EXPECT_EQ(answer.body, "more than one Origin header") << post.path;
        }
    }
    EXPECT_TRUE(printer.events().empty()) << "a printer was opened";
    EXPECT_EQ(read("assets/logo.png"), logo);
    EXPECT_EQ(read("export/Z1/bokforing.si"), "#FLAGGA 0\n");
    EXPECT_EQ(read("export/Z1/verifikat.pdf"), "%PDF kassans");
    EXPECT_FALSE(fs::exists(dir.path() / "export/Z9"));
}

TEST_F(hostile_printer_pages, TheTillWithoutOriginWorksAsBeforeAndEachReplacementIsLogged) {
    testing_support::StderrCapture log;
    for (const auto& post : posts) {
        if (post.method == "DELETE") continue;  // the logo is kept for the rest
        EXPECT_EQ(send(post, "").status, 200) << post.path;
    }
    EXPECT_TRUE(printer.wait_closed(4)) << "layout, picture, feed and cut, drawer";
    EXPECT_EQ(read("export/Z1/bokforing.si"), "#FLAGGA 1\n");
    EXPECT_EQ(read("export/Z1/verifikat.pdf").substr(0, 5), "%PDF-");
    EXPECT_EQ(read("export/Z9/bokforing.si"), "#FLAGGA 1\n");
    const auto text = log.text();
    EXPECT_THAT(text, HasSubstr("[Export] replaced " + (dir.path() / "export/Z1/bokforing.si").string() +
                                " (10 bytes, from \"127.0.0.1\")\n"));
    EXPECT_THAT(text, HasSubstr("[Export] stored " + (dir.path() / "export/Z9/bokforing.si").string() + " (10 bytes)\n"));
    EXPECT_THAT(text, HasSubstr("[RenderPdf] archived as " + (dir.path() / "export/Z1/verifikat.pdf").string() +
                                ", replacing the earlier file (from \"127.0.0.1\")\n"));
}

// A page of the service itself may print and add to the archive, but what the
// till archived is replaced only at the till's request.
TEST_F(hostile_printer_pages, TheServicesOwnPageAddsToTheArchiveButReplacesNothing) {
    const std::string own = "http://test";
    EXPECT_EQ(send(posts[0], own).status, 200);
    const auto replaced = send({"POST", "/export/Z1/bokforing.si", "#FLAGGA 1\n", ""}, own);
    EXPECT_EQ(replaced.status, 400);
    EXPECT_EQ(nlohmann::json::parse(replaced.body)["message"],
              (dir.path() / "export/Z1/bokforing.si").string() + ": already exists; only the till may replace it");
    EXPECT_EQ(read("export/Z1/bokforing.si"), "#FLAGGA 0\n");
    const auto pdf = send(posts[4], own);
    EXPECT_EQ(pdf.status, 200);
    EXPECT_THAT(pdf.head, HasSubstr("x-pdf-archived: error: " + (dir.path() / "export/Z1/verifikat.pdf").string() +
                                    ": already exists; only the till may replace it"));
    EXPECT_EQ(read("export/Z1/verifikat.pdf"), "%PDF kassans");
    EXPECT_EQ(send({"POST", "/export/Z2/bokforing.si", "#FLAGGA 2\n", ""}, own).status, 200);
    EXPECT_EQ(read("export/Z2/bokforing.si"), "#FLAGGA 2\n");
}

}  // namespace
