#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pellico/src/print_server.hpp"
#include "tests/pellico/fixtures.hpp"
#include "tests/pellico/router_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using pellico::config::Config;

using pellico_test::fixture;

// The print server with its export archive in a folder of the test's own.
struct PdfServer {
    explicit PdfServer(const std::string& folder = "export")
        : export_dir(dir.path() / folder), server(pellico::http_server::print_server_router(config(), std::nullopt)) {}

    testing_support::TempDir dir;
    std::filesystem::path export_dir;
    pellico_test::RouterServer server;

    Config config() const {
        Config config;
        config.net_printer = "127.0.0.1:9";
        config.export_dir = export_dir;
        return config;
    }
};

// The answer's headers of these names, lower-cased, in the order sent.
std::vector<std::string> headers_named(const std::string& head, const std::vector<std::string>& names) {
    std::vector<std::string> found;
    std::istringstream lines(head);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string lower = line;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const auto& name : names) {
            if (lower.rfind(name + ": ", 0) == 0) found.push_back(name + ": " + line.substr(name.size() + 2));
        }
    }
    return found;
}

std::size_t files_below(const std::filesystem::path& folder) {
    if (!std::filesystem::exists(folder)) return 0;
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) n += entry.is_regular_file();
    return n;
}

TEST(render_pdf, answers_the_pdf_and_files_it_in_the_export_archive) {
    PdfServer pdf;
    testing::internal::CaptureStderr();
    const auto answer = pdf.server.post("/render_pdf", fixture("voucher.json"),
                                        "X-Export-Voucher: Z0042\r\nX-Export-Name: verifikat.pdf\r\n");
    const auto log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body.rfind("%PDF-1.4\n", 0), 0u);
    EXPECT_EQ(headers_named(answer.head, {"content-type", "x-pdf-overflowed", "x-pdf-archived"}),
              (std::vector<std::string>{"content-type: application/pdf", "x-pdf-overflowed: false",
                                        "x-pdf-archived: true"}));
    const auto stored = pdf.export_dir / "Z0042" / "verifikat.pdf";
    EXPECT_EQ(testing_support::TempDir::read(stored), answer.body);
    EXPECT_EQ(log, "[RenderPdf] job received: 10 row(s)\n[RenderPdf] done: " + std::to_string(answer.body.size()) +
                       " bytes, overflowed=false\n[RenderPdf] archived as " + stored.string() + "\n");
}

TEST(render_pdf, the_export_headers_decide_the_archive_outcome) {
    struct Case {
        std::string name;
        std::string headers;
        std::string archived;
        std::string logged;  // after the "done" line
        std::size_t files;
    };
    const std::string both_needed = "[RenderPdf] both X-Export-Voucher and X-Export-Name are needed to archive\n";
    const std::vector<Case> cases = {
        {"no headers", "", "skipped", "", 0},
        {"only the voucher", "X-Export-Voucher: Z1\r\n",
         "error: both X-Export-Voucher and X-Export-Name are required", both_needed, 0},
        {"only the name", "x-export-name: verifikat.pdf\r\n",
         "error: both X-Export-Voucher and X-Export-Name are required", both_needed, 0},
        {"a voucher that is not visible ASCII counts as absent",
         "X-Export-Voucher: Z\xC3\xA5\r\nX-Export-Name: verifikat.pdf\r\n",
         "error: both X-Export-Voucher and X-Export-Name are required", both_needed, 0},
        {"an empty voucher is there, and refused", "X-Export-Voucher:\r\nX-Export-Name: verifikat.pdf\r\n",
         "error: voucher id must be 1-64 characters",
         "[RenderPdf] could not archive \"\"/\"verifikat.pdf\": voucher id must be 1-64 characters\n", 0},
        {"a voucher with a blank", "X-Export-Voucher: Z 1\r\nX-Export-Name: verifikat.pdf\r\n",
         "error: voucher id may only contain a-z, A-Z, 0-9, '_' and '-'",
         "[RenderPdf] could not archive \"Z 1\"/\"verifikat.pdf\": voucher id may only contain a-z, A-Z, 0-9, "
         "'_' and '-'\n",
         0},
        {"a voucher leading out of the archive", "X-Export-Voucher: ..\r\nX-Export-Name: verifikat.pdf\r\n",
         "error: voucher id must not start with a dot",
         "[RenderPdf] could not archive \"..\"/\"verifikat.pdf\": voucher id must not start with a dot\n", 0},
        {"a name with a quote and a tab", "X-Export-Voucher: Z1\r\nX-Export-Name: a\"\tb.pdf\r\n",
         "error: export file name may only contain a-z, A-Z, 0-9, '_' and '-'",
         "[RenderPdf] could not archive \"Z1\"/\"a\\\"\\tb.pdf\": export file name may only contain a-z, A-Z, "
         "0-9, '_' and '-'\n",
         0},
        {"header names in any case", "x-EXPORT-voucher: Z7\r\nX-Export-Name: v.pdf\r\n", "true", "archived", 1},
    };
    for (const auto& c : cases) {
        PdfServer pdf;
        testing::internal::CaptureStderr();
        const auto answer = pdf.server.post("/render_pdf", fixture("voucher.json"), c.headers);
        const auto log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer.status, 200) << c.name;
        EXPECT_EQ(answer.body.rfind("%PDF-1.4\n", 0), 0u) << c.name;
        EXPECT_EQ(headers_named(answer.head, {"x-pdf-archived"}),
                  std::vector<std::string>{"x-pdf-archived: " + c.archived})
            << c.name;
        const auto done = log.find("[RenderPdf] done: ");
        ASSERT_NE(done, std::string::npos) << c.name << ": " << log;
        const auto after = log.substr(log.find('\n', done) + 1);
        if (c.logged == "archived") {
            EXPECT_EQ(after.rfind("[RenderPdf] archived as ", 0), 0u) << c.name << ": " << after;
        } else {
            EXPECT_EQ(after, c.logged) << c.name;
        }
        EXPECT_EQ(files_below(pdf.export_dir), c.files) << c.name;
    }
}

TEST(render_pdf, an_archive_that_cannot_be_written_still_answers_the_pdf) {
    PdfServer pdf("exportå");
    pdf.dir.write("exportå", "a file where the folder should be");
    testing::internal::CaptureStderr();
    const auto answer =
        pdf.server.post("/render_pdf", fixture("voucher.json"), "X-Export-Voucher: Z1\r\nX-Export-Name: v.pdf\r\n");
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.status, 200);
    const auto archived = headers_named(answer.head, {"x-pdf-archived"});
    ASSERT_EQ(archived.size(), 1u);
    // The header carries the file system's text in visible ASCII; the log line as it is.
    // The folder named is the first one that is no folder.
    const auto shown = (pdf.dir.path() / "export??").string();
    EXPECT_EQ(archived[0].rfind("x-pdf-archived: error: " + shown + ": ", 0), 0u) << archived[0];
    EXPECT_NE(log.find("[RenderPdf] could not archive \"Z1\"/\"v.pdf\": " + pdf.export_dir.string() + ": "),
              std::string::npos)
        << log;
}

TEST(render_pdf, a_layout_too_long_for_the_page_is_rendered_and_flagged) {
    PdfServer pdf;
    testing::internal::CaptureStderr();
    const auto answer = pdf.server.post("/render_pdf", fixture("voucher_long.json"));
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(headers_named(answer.head, {"x-pdf-overflowed", "x-pdf-archived"}),
              (std::vector<std::string>{"x-pdf-overflowed: true", "x-pdf-archived: skipped"}));
    EXPECT_NE(log.find("[RenderPdf] done: " + std::to_string(answer.body.size()) + " bytes, overflowed=true\n"),
              std::string::npos)
        << log;
}

TEST(render_pdf, bodies_that_are_no_layout_are_refused_unlogged) {
    PdfServer pdf;
    struct Case {
        std::string body;
        int status;
        std::string message;  // of a 400, up to its position
    };
    const std::vector<Case> cases = {
        {R"({"rows":[]})", 400, "invalid JSON: missing field `receipt_width` at "},
        {"", 400, "invalid JSON: "},
        {std::string(2'097'153, ' '), 413, ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const auto answer = pdf.server.post("/render_pdf", c.body, "X-Export-Voucher: Z1\r\nX-Export-Name: v.pdf\r\n");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.body.substr(0, 20);
        EXPECT_EQ(answer.status, c.status) << c.body.substr(0, 20);
        if (c.status == 400) {
            const auto json = nlohmann::json::parse(answer.body);
            EXPECT_EQ(json["success"], false);
            EXPECT_EQ(json["message"].get<std::string>().rfind(c.message, 0), 0u) << answer.body;
        }
    }
    EXPECT_EQ(files_below(pdf.export_dir), 0u);
}

}  // namespace
