#include "pellico/src/http_router.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using pellico::http_router::Request;
using pellico::http_router::Response;
using pellico::http_router::Router;

boost::asio::awaitable<Response> nothing(Request) {
    co_return Response{};
}

Router example() {
    Router router;
    router.route("GET", "/", nothing);
    router.route("GET", "/status", nothing);
    router.route("POST", "/status", nothing);
    router.route("POST", "/print", nothing);
    router.route("GET", "/asset/:id", nothing);
    router.route("DELETE", "/asset/:id", nothing);
    router.route("GET", "/export/:voucher/:name", nothing);
    return router;
}

TEST(http_router, FindsRoutesOrSays404Or405) {
    struct Case {
        std::string method, path;
        unsigned status;  // 0: a route
        std::string allow;
    };
    const Case cases[] = {
        {"GET", "/", 0, ""},
        {"GET", "/status", 0, ""},
        {"POST", "/status", 0, ""},
        {"HEAD", "/status", 0, ""},  // a GET route answers HEAD
        {"GET", "/print", 405, "POST"},
        {"PUT", "/status", 405, "GET, HEAD, POST"},
        {"HEAD", "/print", 405, "POST"},
        {"GET", "/status/", 404, ""},  // exact paths: a trailing slash is another path
        {"GET", "/Status", 404, ""},
        {"GET", "/nowhere", 404, ""},
        {"GET", "", 0, ""},
        {"GET", "/asset/", 404, ""},  // a placeholder takes a non-empty segment
        {"GET", "/asset/a/b", 404, ""},
        {"PUT", "/asset/logo", 405, "GET, HEAD, DELETE"},
        {"GET", "/asset/%zz", 404, ""},  // a broken escape names nothing
        {"GET", "/asset/%4", 404, ""},
    };
    const auto router = example();
    for (const auto& c : cases) {
        const auto match = router.find(c.method, c.path);
        EXPECT_EQ(match.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(match.route != nullptr, c.status == 0) << c.method << " " << c.path;
        EXPECT_EQ(match.allow, c.allow) << c.method << " " << c.path;
    }
}

TEST(http_router, PlaceholdersArePercentDecoded) {
    const auto router = example();
    const auto asset = router.find("GET", "/asset/shop%20logo%2Fv2");
    ASSERT_NE(asset.route, nullptr);
    EXPECT_EQ(asset.params.at("id"), "shop logo/v2");
    const auto file = router.find("GET", "/export/V%c3%a5r-1/sie.se");
    ASSERT_NE(file.route, nullptr);
    EXPECT_EQ(file.params.at("voucher"), "V\xc3\xa5r-1");
    EXPECT_EQ(file.params.at("name"), "sie.se");
}

TEST(http_router, HeadersAreFoundInAnyLetterCase) {
    Request request;
    request.headers = {{"Content-Type", "application/json"}, {"content-type", "text/plain"}};
    EXPECT_EQ(request.header("CONTENT-TYPE"), "application/json");
    EXPECT_EQ(request.header("X-None"), "");
}

}  // namespace
