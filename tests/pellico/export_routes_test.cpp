#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pellico/src/print_server.hpp"
#include "tests/pellico/fixtures.hpp"
#include "tests/pellico/router_server.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using pellico_test::refusal;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::TempDir;

// The print server's router, with the export routes merged in.
class export_routes : public testing::Test {
  protected:
    static pellico::config::Config config_of(const fs::path& exports) {
        pellico::config::Config config;
        config.export_dir = exports;
        return config;
    }
    TempDir dir;
    fs::path exports = dir.path() / "export";
    pellico_test::RouterServer server{pellico::http_server::print_server_router(config_of(exports), std::nullopt)};
};

TEST_F(export_routes, stores) {
    testing_support::StderrCapture log;
    const std::string sie(1200, 'S');
    const auto path = (exports / "Z0042" / "bokforing.si").string();
    const struct {
        std::string path, body;
        int status;
        std::string answer;
    } cases[] = {
        {"/export/Z0042/bokforing.si", sie, 200,
         nlohmann::ordered_json{{"success", true}, {"message", "stored Z0042/bokforing.si"}, {"path", path}}.dump()},
        {"/export/Z0042/bokforing.si", "", 400, refusal("refusing to store an empty file")},
        {"/export/Z0042/bokforing.txt", sie, 400,
         refusal(R"(export file extension must be one of si, se, pdf, xml (got "txt"))")},
        {"/export/Z1/..%2F..%2Fx.si", sie, 400, refusal("export file name must not start with a dot")},
    };
    for (const auto& c : cases) {
        const auto answer = server.post(c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << c.path;
        EXPECT_EQ(answer.body, c.answer) << c.path;
    }
    EXPECT_EQ(TempDir::read(path), sie);
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "[Export] stored " + path + " (1200 bytes)");
    EXPECT_EQ(lines[1], R"([Export] refused "Z0042"/"bokforing.si": refusing to store an empty file)");
    EXPECT_EQ(lines[2], R"([Export] refused "Z0042"/"bokforing.txt": export file extension must be one of si, se, )"
                        R"(pdf, xml (got "txt"))");
    EXPECT_THAT(lines[3], StartsWith(R"([Export] refused "Z1"/"../../x.si": )"));

    // The merged route keeps its own limit, far above the router's default.
    EXPECT_EQ(server.post("/export/Z0043/verifikat.pdf", std::string(2097152, 'p')).status, 200);
    EXPECT_EQ(server.post("/export/Z0043/bokforing.si", std::string(2097153, 'x')).status, 413);
    EXPECT_FALSE(fs::exists(exports / "Z0043" / "bokforing.si"));
    EXPECT_FALSE(fs::exists(dir.path() / "x.si"));
}

TEST_F(export_routes, fetches) {
    ASSERT_EQ(server.post("/export/Z0042/verifikat.pdf", "%PDF-1.4 voucher").status, 200);
    ASSERT_EQ(server.post("/export/Z0042/bokforing.si", "#SIETYP 4").status, 200);
    dir.write("secret.si", "hemligt");
    const struct {
        std::string path;
        int status;
        std::string content_type, body;
    } cases[] = {
        {"/export/Z0042/verifikat.pdf", 200, "application/pdf", "%PDF-1.4 voucher"},
        {"/export/Z0042/bokforing.si", 200, "application/octet-stream", "#SIETYP 4"},
        {"/export/Z0042/x.txt", 404, "application/json",
         refusal(R"(export file extension must be one of si, se, pdf, xml (got "txt"))")},
        {"/export/Z0042/zrapport.pdf", 404, "application/json",
         refusal((exports / "Z0042" / "zrapport.pdf").string() + ": No such file or directory")},
        {"/export/Z1/..%2F..%2Fsecret.si", 404, "application/json", refusal("export file name must not start with a dot")},
    };
    for (const auto& c : cases) {
        const auto answer = server.request("GET", c.path);
        EXPECT_EQ(answer.status, c.status) << c.path;
        EXPECT_THAT(answer.head, HasSubstr("Content-Type: " + c.content_type + "\r\n")) << c.path;
        EXPECT_EQ(answer.body, c.body) << c.path;
    }
}

TEST_F(export_routes, lists) {
    EXPECT_EQ(server.request("GET", "/export").body, R"({"vouchers":[]})");
    ASSERT_EQ(server.post("/export/Z0042/bokforing.si", "x").status, 200);
    ASSERT_EQ(server.post("/export/Z0041/export.xml", "x").status, 200);
    const struct {
        std::string path;
        int status;
        std::string body;
    } cases[] = {
        {"/export", 200, R"({"vouchers":["Z0041","Z0042"]})"},
        {"/export/Z0042", 200, R"({"voucher":"Z0042","sie":"bokforing.si","attachments":[],"other":[]})"},
        {"/export/Z0041", 200, R"({"voucher":"Z0041","sie":null,"attachments":[],"other":["export.xml"]})"},
        {"/export/nothing-here", 200, R"({"voucher":"nothing-here","sie":null,"attachments":[],"other":[]})"},
        {"/export/a%20b", 400, refusal("voucher id may only contain a-z, A-Z, 0-9, '_' and '-'")},
    };
    for (const auto& c : cases) {
        const auto answer = server.request("GET", c.path);
        EXPECT_EQ(answer.status, c.status) << c.path;
        EXPECT_EQ(answer.body, c.body) << c.path;
    }
    EXPECT_EQ(server.request("DELETE", "/export/Z0042/bokforing.si").status, 405);
    EXPECT_EQ(server.request("POST", "/export").status, 405);
}

TEST_F(export_routes, a_voucher_linked_out_of_the_archive_is_hidden) {
    ASSERT_EQ(server.post("/export/Z0042/bokforing.si", "x").status, 200);
    dir.write("elsewhere/bokforing.si", "hemligt");
    fs::create_symlink(dir.path() / "elsewhere", exports / "Z1");
    EXPECT_EQ(server.request("GET", "/export").body, R"({"vouchers":["Z0042"]})");
    const auto fetched = server.request("GET", "/export/Z1/bokforing.si");
    EXPECT_EQ(fetched.status, 404);
    EXPECT_THAT(fetched.body, HasSubstr("leads outside the export folder"));
    EXPECT_EQ(server.post("/export/Z1/bokforing.si", "over").status, 400);
    EXPECT_EQ(TempDir::read(dir.path() / "elsewhere" / "bokforing.si"), "hemligt");
}

TEST_F(export_routes, an_unreadable_archive_is_a_server_error) {
    TempDir dir;
    pellico::config::Config config;
    config.export_dir = dir.write("export", "a file, not a folder");
    pellico_test::RouterServer server(pellico::http_server::print_server_router(config, std::nullopt));
    const auto answer = server.request("GET", "/export");
    EXPECT_EQ(answer.status, 500);
    EXPECT_THAT(answer.body, StartsWith(R"({"success":false,"message":")" + config.export_dir.string() + ": "));
}

}  // namespace
