#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json_fwd.hpp>

#include "pellico/src/opened_file.hpp"

// The routes of one of this service's HTTP servers: exact paths, whose
// segments may be ":name" placeholders, each with the methods it answers.
// The listener (http_listener) reads requests and asks the router; nothing
// here knows the wire format.
namespace pellico::http_router {

namespace asio = boost::asio;

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;  // as sent: "GET"
    std::string target;  // as sent, query included
    std::string path;    // the target up to any '?'
    Fields headers;
    std::map<std::string, std::string> params;  // the ":name" segments, percent-decoded
    std::string body;
    std::string peer;  // the address of the connection's other end ("127.0.0.1", "::1"); empty if unknown

    // The first header of that name (in any letter case), or empty.
    std::string header(std::string_view name) const;
    // The same, or none when the request has no such header.
    const std::string* find_header(std::string_view name) const;
};

struct Response {
    unsigned status = 200;
    std::string content_type;  // none when empty
    std::string body;
    Fields headers;  // further headers
    // When set, the body is this file instead: the listener sends it from
    // disk in bounded pieces as the peer takes them, so that a large file
    // asked by many clients is never held whole for each of them.
    std::shared_ptr<const OpenedFile> file;

    // A plain-text answer.
    static Response text(unsigned status, std::string body);

    // A page.
    static Response html(unsigned status, std::string body);

    // An answer whose body is the opened file.
    static Response of_file(unsigned status, std::string content_type, OpenedFile file, Fields headers = {});

    // A compact JSON answer; text that is not UTF-8 is replaced, not refused.
    static Response json(unsigned status, const nlohmann::ordered_json& body);
};

using Handler = std::function<asio::awaitable<Response>(Request)>;

// A handler that calls `handler(state, request)` with `state` bound, for
// routers whose handlers share one state.
template <typename State, typename StateHandler>
Handler with_state(State state, StateHandler handler) {
    return [state = std::move(state), handler](Request request) { return handler(state, std::move(request)); };
}

// Takes over the connection once the listener has checked that the request
// asks for a WebSocket: it is handed the request and the socket (on the
// connection's strand), and answers the handshake itself. The listener stops
// counting the connection there, so the route bounds its own clients.
using WebSocketHandler = std::function<asio::awaitable<void>(Request, asio::ip::tcp::socket)>;

// What a route reads of a request body at most; a longer one is refused with
// 413 before its handler runs.
constexpr std::size_t default_body_limit = 64 * 1024;

class Router {
  public:
    // A GET route answers HEAD too (the listener leaves the body out).
    Router& route(std::string method, std::string pattern, Handler handler,
                  std::size_t body_limit = default_body_limit);

    // GET `pattern` with a WebSocket upgrade.
    Router& websocket(std::string pattern, WebSocketHandler handler);

    // Appends the routes of `other`, each with its own body limit, after
    // those already here (an earlier route wins a path both answer).
    Router& merge(Router other);

    struct Route {
        std::string method;
        std::vector<std::string> segments;  // of the pattern
        Handler handler;
        WebSocketHandler websocket;  // set instead of `handler` on a WebSocket route
        std::size_t body_limit = default_body_limit;
    };

    // What answers `method` on `path`: the route with its parameters, or the
    // status 404 (no such path) or 405 (with the methods the path answers, for
    // the Allow header).
    struct Match {
        const Route* route = nullptr;
        std::map<std::string, std::string> params;
        unsigned status = 0;  // set when there is no route
        std::string allow;
    };
    Match find(std::string_view method, std::string_view path) const;

  private:
    std::vector<Route> routes_;
};

}  // namespace pellico::http_router
