#include "pellico/src/http_listener.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <optional>
#include <tuple>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <unistd.h>

#include "base/src/host_port.hpp"
#include "base/src/peer_address.hpp"
#include "pellico/src/answer_pieces.hpp"
#include "pellico/src/pause.hpp"
#include "pellico/src/use_tuple.hpp"
#include "src/http_origin.hpp"

namespace pellico::http_listener {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Parser = http::request_parser<http::string_body>;

constexpr std::chrono::milliseconds accept_pause{100};

// One connection's stream, and whether it now waits on its peer (for a
// request or to take an answer) rather than on its handler: the slots may
// end such a one to make room.
struct Connection {
    Connection(tcp::socket socket, bool this_machine) : stream(std::move(socket)), this_machine(this_machine) {}
    beast::tcp_stream stream;
    // Whether the peer is a program of this machine (peer_address::is_this_machine).
    const bool this_machine;
    std::atomic<bool> waiting{true};
    // Ends a wait for a piece of sending memory, which no socket operation
    // would wake when the connection is ended (used on its strand only).
    asio::cancellation_signal stop;
};

http_router::Request request_of(const http::request<http::string_body>& head) {
    http_router::Request request;
    request.method = std::string(head.method_string());
    request.target = std::string(head.target());
    request.path = request.target.substr(0, request.target.find('?'));
    for (const auto& field : head) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    return request;
}

// The head of an answer; the caller sets the length of its body.
template <typename Body>
void set_head(http::response<Body>& message, const http_router::Response& response, bool keep_alive) {
    if (!response.content_type.empty()) message.set(http::field::content_type, response.content_type);
    for (const auto& [name, value] : response.headers) message.insert(name, value);
    message.keep_alive(keep_alive);
}

// Waits for a piece of the server's sending memory; nothing when the
// connection was ended meanwhile (the slots made room with it).
asio::awaitable<std::optional<answer_pieces::Pieces::Piece>> piece_for(Connection& connection,
                                                                      answer_pieces::Pieces& pieces) {
    const auto executor = co_await asio::this_coro::executor;
    // As an optional, which a cancelled wait can leave empty.
    const auto take = [&pieces, this_machine = connection.this_machine]()
        -> asio::awaitable<std::optional<answer_pieces::Pieces::Piece>> {
        co_return co_await pieces.take(this_machine);
    };
    auto [failure, piece] = co_await asio::co_spawn(
        executor, take(), asio::bind_cancellation_slot(connection.stop.slot(), asio::as_tuple(asio::use_awaitable)));
    if (failure) co_return std::nullopt;
    co_return std::move(piece);
}

// The write bound of one answer, counting the time spent writing and not
// the time spent waiting for a piece.
class WriteBound {
  public:
    // Sets the stream's expiry to what is left; false when nothing is.
    bool arm(beast::tcp_stream& stream) {
        if (left_ <= Clock::duration::zero()) return false;
        started_ = Clock::now();
        stream.expires_after(left_);
        return true;
    }
    void spent() { left_ -= Clock::now() - started_; }

  private:
    using Clock = std::chrono::steady_clock;
    Clock::duration left_ = write_timeout;
    Clock::time_point started_;
};

// Sends a file answer from disk, a piece at a time.
asio::awaitable<bool> answer_file(Connection& connection, const http_router::Response& response, bool head_only,
                                  bool keep_alive, answer_pieces::Pieces& pieces) {
    auto& stream = connection.stream;
    const OpenedFile& file = *response.file;
    http::response<http::empty_body> message{static_cast<http::status>(response.status), 11};
    set_head(message, response, keep_alive);
    message.content_length(file.size);
    http::response_serializer<http::empty_body> serializer(message);
    WriteBound bound;
    if (!bound.arm(stream)) co_return false;
    const auto [head_error, head_size] = co_await http::async_write_header(stream, serializer, use_tuple);
    bound.spent();
    if (head_error) co_return false;
    if (head_only) co_return keep_alive;
    for (std::uint64_t sent = 0; sent < file.size;) {
        auto piece = co_await piece_for(connection, pieces);
        if (!piece) co_return false;
        const auto bytes = piece->bytes();
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), file.size - sent));
        ssize_t got = 0;
        do {
            got = ::pread(file.fd.get(), bytes.data(), want, static_cast<off_t>(sent));
        } while (got < 0 && errno == EINTR);
        // A file that shrank or cannot be read leaves the answer unfinishable.
        if (got <= 0 || !bound.arm(stream)) co_return false;
        const auto [error, size] =
            co_await asio::async_write(stream, asio::buffer(bytes.data(), static_cast<std::size_t>(got)), use_tuple);
        bound.spent();
        if (error) co_return false;
        sent += size;
    }
    co_return keep_alive;
}

// Writes the answer (its head alone to a HEAD request); false when the
// connection is to end here.
// The body is moved, not copied: an answer waiting for a slow peer is held once.
asio::awaitable<bool> answer(Connection& connection, http_router::Response response, bool head_only,
                             bool keep_alive, answer_pieces::Pieces& pieces) {
    auto& stream = connection.stream;
    connection.waiting = true;
    if (response.file) co_return co_await answer_file(connection, response, head_only, keep_alive, pieces);
    http::response<http::string_body> message{static_cast<http::status>(response.status), 11};
    set_head(message, response, keep_alive);
    message.body() = std::move(response.body);
    message.prepare_payload();
    http::response_serializer<http::string_body> serializer(message);
    stream.expires_after(write_timeout);
    boost::system::error_code error;
    if (head_only) {
        std::tie(error, std::ignore) = co_await http::async_write_header(stream, serializer, use_tuple);
    } else {
        std::tie(error, std::ignore) = co_await http::async_write(stream, serializer, use_tuple);
    }
    co_return !error && keep_alive;
}

http_router::Response refusal(unsigned status, std::string text) {
    return http_router::Response::text(status, std::move(text));
}

// Reads the rest of a request and asks its route. Nothing when the
// connection just ends (timed out, or the peer went).
asio::awaitable<std::optional<http_router::Response>> respond(Connection& connection,
                                                              beast::flat_buffer& buffer, Parser& parser,
                                                              const http_router::Router::Match& match,
                                                              http_router::Request& request) {
    auto& stream = connection.stream;
    const auto& route = *match.route;
    auto& head = parser.get();
    if (route.websocket) {
        if (!beast::websocket::is_upgrade(head)) {
            auto response = refusal(426, "this path takes a WebSocket upgrade only");
            response.headers.emplace_back("Upgrade", "websocket");
            co_return response;
        }
        stream.expires_never();
        // The WebSocket goes on as a task of its own, outside the count of
        // connections: its route bounds its own clients, and plain requests
        // must still find a place however many sockets stay open.
        const auto strand = stream.get_executor();
        asio::co_spawn(strand, route.websocket(std::move(request), stream.release_socket()), asio::detached);
        co_return std::nullopt;
    }

    if (head.has_content_length() && parser.content_length().value_or(0) > route.body_limit) {
        co_return refusal(413, "request body too large");
    }
    parser.body_limit(route.body_limit);
    const auto read = co_await http::async_read(stream, buffer, parser, use_tuple);
    const auto error = std::get<0>(read);
    if (error == http::error::body_limit) co_return refusal(413, "request body too large");
    if (error == beast::error::timeout) co_return std::nullopt;
    if (error) co_return refusal(400, "unreadable request body");
    request.body = std::move(head.body());
    stream.expires_never();
    boost::system::error_code unknown;
    const auto peer = stream.socket().remote_endpoint(unknown);
    if (!unknown) request.peer = peer.address().to_string();

    connection.waiting = false;
    try {
        co_return co_await route.handler(std::move(request));
    } catch (const std::exception& failure) {
        co_return refusal(500, failure.what());
    }
}

// Why the request's Host and Origin headers cannot be judged, or nothing
// (tovarn::http_util::host_origin_fault).
std::optional<std::string_view> host_header_fault(const http::request<http::string_body>& head) {
    return tovarn::http_util::host_origin_fault(head.count(http::field::host),
                                                head.count(http::field::origin), head.version() >= 11);
}

// Whether the request's Host may be answered (see Admission::own_names).
bool host_allowed(const http_router::Request& request, const Admission& admission) {
    if (!admission.own_names) return true;
    const std::string* host = request.find_header("host");
    return host == nullptr || tovarn::http_util::is_own_host(*host, *admission.own_names);
}

// One request; false when the connection is to end after it.
asio::awaitable<bool> serve_request(Connection& connection, beast::flat_buffer& buffer,
                                    const http_router::Router& router, Drain& drain, const Admission& admission,
                                    answer_pieces::Pieces& pieces) {
    auto& stream = connection.stream;
    connection.waiting = true;
    Parser parser;
    parser.header_limit(head_limit);
    // The route's own limit applies once the route is known; Beast's default
    // (1 MiB for requests) would refuse a larger declared body with the head.
    parser.body_limit(boost::none);
    stream.expires_after(read_timeout);
    const auto read = co_await http::async_read_header(stream, buffer, parser, use_tuple);
    const auto error = std::get<0>(read);
    if (error == http::error::header_limit) {
        co_return co_await answer(connection, refusal(431, "request head too large"), false, false, pieces);
    }
    if (error == http::error::end_of_stream || error == beast::error::timeout || error == asio::error::eof ||
        error == asio::error::connection_reset || error == asio::error::operation_aborted) {
        co_return false;
    }
    if (error) {
        co_return co_await answer(connection, refusal(400, "bad request"), false, false, pieces);
    }

    const bool head_only = parser.get().method() == http::verb::head;
    const bool keep_alive = parser.get().keep_alive();
    if (const auto fault = host_header_fault(parser.get())) {
        co_return co_await answer(connection, refusal(400, std::string(*fault)), head_only, false, pieces);
    }
    auto request = request_of(parser.get());
    if (!host_allowed(request, admission)) {
        // A body left unread would be taken for the next request.
        const bool reusable = keep_alive && parser.is_done();
        co_return co_await answer(connection, refusal(403, "host not allowed"), head_only, reusable, pieces);
    }
    const Drain::Answering answering(drain);
    const auto match = router.find(request.method, request.path);
    if (match.route == nullptr) {
        auto response = refusal(match.status, match.status == 404 ? "not found" : "method not allowed");
        if (match.status == 405) response.headers.emplace_back("Allow", match.allow);
        // A body left unread would be taken for the next request.
        const bool reusable = keep_alive && parser.is_done();
        co_return co_await answer(connection, std::move(response), head_only, reusable, pieces);
    }
    request.params = match.params;
    auto response = co_await respond(connection, buffer, parser, match, request);
    if (!response) co_return false;
    // A refusal may leave bytes of the body unread.
    const bool reusable = keep_alive && parser.is_done();
    co_return co_await answer(connection, std::move(*response), head_only, reusable, pieces);
}

asio::awaitable<void> serve_connection(std::shared_ptr<Connection> connection,
                                       std::shared_ptr<const http_router::Router> router,
                                       std::shared_ptr<base::PeerSlots> slots, std::uint64_t slot,
                                       std::shared_ptr<Drain> drain, std::shared_ptr<const Admission> admission,
                                       std::shared_ptr<answer_pieces::Pieces> pieces) {
    struct Place {
        base::PeerSlots& slots;
        std::uint64_t id;
        ~Place() { slots.release(id); }
    } place{*slots, slot};
    auto& stream = connection->stream;
    beast::flat_buffer buffer;
    while (co_await serve_request(*connection, buffer, *router, *drain, *admission, *pieces)) {
    }
    if (stream.socket().is_open()) {
        boost::system::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
}

}  // namespace

base::Result<tcp::acceptor, std::string> bind(const asio::any_io_executor& executor,
                                              const std::string& addr) {
    const auto refuse = [&addr](const std::string& why) {
        return base::fail(fmt::format("bind {}: {}", addr, why));
    };
    const auto split = base::split_host_port(addr);
    if (!split) return refuse("invalid socket address");

    tcp::resolver resolver(executor);
    boost::system::error_code error;
    const auto endpoints = resolver.resolve(split->host, split->port,
                                            tcp::resolver::passive | tcp::resolver::numeric_service, error);
    if (error) return refuse(error.message());
    if (endpoints.empty()) return refuse("no address to bind");

    tcp::acceptor acceptor(executor);
    const auto endpoint = endpoints.begin()->endpoint();
    if (acceptor.open(endpoint.protocol(), error); error) return refuse(error.message());
    if (acceptor.set_option(asio::socket_base::reuse_address(true), error); error)
        return refuse(error.message());
    if (acceptor.bind(endpoint, error); error) return refuse(error.message());
    if (acceptor.listen(asio::socket_base::max_listen_connections, error); error)
        return refuse(error.message());
    return acceptor;
}

base::PeerSlots::Limits limits_within(std::uint64_t open_files) {
    const std::uint64_t spare = open_files > descriptors_kept_back ? open_files - descriptors_kept_back : 0;
    const auto total = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(spare / (descriptors_per_connection * servers_per_process), 1, max_connections));
    return {.total = total, .per_peer = max_connections_per_peer, .reserve = total / 4};
}

Admission own_hosts_only(const std::string& bind_addr) {
    Admission admission;
    admission.own_names = std::vector<std::string>{bind_addr};
    return admission;
}

void Drain::stop_accepting() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    if (close_) close_();
}

void Drain::on_stop(std::function<void()> close) {
    const std::lock_guard lock(mutex_);
    close_ = std::move(close);
    if (stopped_) close_();
}

namespace {

// Runs on a strand of its own, on which the drain's close runs too.
asio::awaitable<ServiceResult> accept_loop(asio::any_io_executor executor,
                                           std::shared_ptr<tcp::acceptor> acceptor,
                                           std::shared_ptr<const http_router::Router> router,
                                           std::shared_ptr<Drain> drain, std::shared_ptr<const Admission> admission) {
    auto slots = std::make_shared<base::PeerSlots>(admission->limits);
    auto pieces = std::make_shared<answer_pieces::Pieces>(answer_pieces_per_server,
                                                         answer_pieces_for_this_machine);
    for (;;) {
        auto [error, socket] = co_await acceptor->async_accept(asio::make_strand(executor), use_tuple);
        if (error && drain->stopped()) {
            // The process is about to end on its own; ending here would end it sooner, with a failure.
            const auto here = co_await asio::this_coro::executor;
            asio::steady_timer forever(here, asio::steady_timer::time_point::max());
            co_await forever.async_wait(use_tuple);
            co_return base::fail(std::string("stopped"));
        }
        if (error) {
            if (!acceptor->is_open() || error == asio::error::operation_aborted)
                co_return base::fail(error.message());
            co_await pause(accept_pause);
            continue;
        }
        // Answers and relayed chunks are small writes that must leave at once,
        // not wait for the peer's delayed acknowledgement.
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        boost::system::error_code unknown;
        const auto peer = socket.remote_endpoint(unknown);
        const std::string address = unknown ? std::string() : peer.address().to_string();
        auto connection =
            std::make_shared<Connection>(std::move(socket), base::peer_address::is_this_machine(address));
        const auto strand = connection->stream.get_executor();
        const auto slot = slots->admit({
            address,
            [connection] { return connection->waiting.load(); },
            // The stream belongs to its strand: it is closed there.
            [connection, strand] {
                asio::post(strand, [connection] {
                    connection->stream.close();
                    connection->stop.emit(asio::cancellation_type::terminal);
                });
            },
        });
        if (!slot) {
            connection->stream.socket().close(ignored);
            continue;
        }
        asio::co_spawn(strand, serve_connection(std::move(connection), router, slots, *slot, drain, admission, pieces),
                       asio::detached);
    }
}

}  // namespace

asio::awaitable<ServiceResult> serve(tcp::acceptor acceptor,
                                     std::shared_ptr<const http_router::Router> router,
                                     std::shared_ptr<Drain> drain, Admission admission) {
    const auto executor = co_await asio::this_coro::executor;
    if (!drain) drain = std::make_shared<Drain>();
    const auto strand = asio::make_strand(executor);
    auto shared = std::make_shared<tcp::acceptor>(std::move(acceptor));
    drain->on_stop([strand, shared] {
        asio::post(strand, [shared] {
            boost::system::error_code ignored;
            shared->close(ignored);
        });
    });
    auto loop = accept_loop(executor, shared, std::move(router), std::move(drain),
                            std::make_shared<const Admission>(std::move(admission)));
    co_return co_await asio::co_spawn(strand, std::move(loop), asio::use_awaitable);
}

}  // namespace pellico::http_listener
