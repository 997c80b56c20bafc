// Any request the print server's listener lets through, as its routes see it:
// the first line is "METHOD target", the rest the body. The route is found or
// refused with 404 or 405, and a route's handler answers with a status, with
// no printer configured.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "pellico/src/print_server.hpp"

namespace {

// No printer on any line: a path that cannot exist stands for the serial
// port, so that no device of the machine is ever written to.
const pellico::http_router::Router& router() {
    static const auto routes = [] {
        pellico::config::Config config;
        config.serial.port = "/nonexistent/vexo-fuzz/ttyUSB0";
        config.asset_dir = "/nonexistent/vexo-fuzz/assets";
        config.export_dir = "/nonexistent/vexo-fuzz/export";
        return pellico::http_server::print_server_router(std::move(config), std::nullopt);
    }();
    return routes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pellico::http_router;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto line_end = input.find('\n');
    const std::string_view line = input.substr(0, line_end);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    Request request;
    request.method = std::string(line.substr(0, space));
    request.target = std::string(line.substr(space + 1));
    request.path = request.target.substr(0, request.target.find('?'));
    request.body = line_end == std::string_view::npos ? std::string() : std::string(input.substr(line_end + 1));
    request.headers = {{"Content-Type", "application/json"}};

    auto match = router().find(request.method, request.path);
    if (match.route == nullptr) {
        if (match.status != 404 && match.status != 405) std::abort();
        return 0;
    }
    if (!match.route->handler || request.body.size() > match.route->body_limit) return 0;
    request.params = std::move(match.params);
    boost::asio::io_context io;
    unsigned status = 0;
    boost::asio::co_spawn(io, match.route->handler(std::move(request)),
                          [&](std::exception_ptr failed, Response response) {
                              if (failed) std::abort();
                              status = response.status;
                          });
    io.run();
    if (status < 200 || status > 599) std::abort();
    return 0;
}
