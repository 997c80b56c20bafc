#include "src/bin/morvane/ws_server.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/src/peer_slots.hpp"
#include "src/bin/morvane/http_origin.hpp"
#include "src/bin/morvane/kort.hpp"
#include "src/bin/morvane/ws_message.hpp"
#include "src/bin/morvane/ws_outbox.hpp"
#include "src/http_origin.hpp"

namespace morvane::ws {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
constexpr auto kHandshakeTimeout = std::chrono::seconds(30);
// A browser turned away gets this long to send its upgrade request; at most
// kMaxTurningAway are answered at once, the rest are closed unanswered.
constexpr auto kTurnAwayTimeout = std::chrono::seconds(2);
constexpr std::size_t kMaxTurningAway = 16;
// A socket that has not sent its upgrade within this may be closed for a new browser.
constexpr auto kSilentAfter = std::chrono::seconds(1);
// A browser's malformed messages are logged at most once in this time.
constexpr auto kMalformedLogInterval = std::chrono::seconds(1);
// One io thread is enough: it only reads, answers upgrades and waits for room
// in a full socket; the till's messages are written by the thread that sends them.
constexpr int kIoThreads = 1;

void log(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

// The stream under a browser's WebSocket: reads come from the socket, and
// whatever the WebSocket layer writes itself (the upgrade's answer, a pong, a
// close) joins the browser's outbox, behind the state messages sent before.
// The upgrade runs on the connection's strand, with a time limit; the
// messages after it are read by the reader thread alone.
class OutboxStream {
  public:
    using executor_type = beast::tcp_stream::executor_type;

    OutboxStream(beast::tcp_stream stream, Outbox& outbox) : stream_(std::move(stream)), outbox_(&outbox) {}

    beast::tcp_stream& next_layer() { return stream_; }
    executor_type get_executor() { return stream_.get_executor(); }

    // Beast's stream concepts ask for the throwing forms as well; this
    // program calls only those that give the error as a value.
    template <typename MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, beast::error_code& ec) {
        return stream_.socket().read_some(buffers, ec);
    }
    template <typename MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers) {
        return stream_.socket().read_some(buffers);
    }
    template <typename ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers, beast::error_code& ec) {
        return put(buffers, ec);
    }
    template <typename ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers) {
        beast::error_code ec;
        const std::size_t size = put(buffers, ec);
        if (ec) throw beast::system_error(ec);
        return size;
    }

    template <typename MutableBuffers, typename Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return stream_.async_read_some(buffers, std::forward<Token>(token));
    }
    template <typename ConstBuffers, typename Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& buffers) {
                beast::error_code ec;
                const std::size_t size = put(buffers, ec);
                asio::post(stream_.get_executor(), beast::bind_front_handler(std::move(handler), ec, size));
            },
            token, buffers);
    }

    // The closing handshake's end, on the reader thread: once the close
    // frame and everything before it are written, the outbox takes no more
    // and the sending side is shut; then the browser's rest is read to its
    // end. The socket stays open until the connection goes, since the till
    // thread may be writing to it until the outbox gives up.
    friend void teardown(beast::role_type, OutboxStream& stream, beast::error_code& ec) {
        std::promise<void> written;
        stream.outbox_->after_written([&written] { written.set_value(); });
        written.get_future().wait();
        stream.outbox_->fail();
        auto& socket = stream.stream_.socket();
        socket.shutdown(tcp::socket::shutdown_send, ec);
        while (!ec) {
            char rest[2048];
            if (socket.read_some(asio::buffer(rest), ec) == 0) break;
        }
        if (ec == asio::error::eof) ec = {};
    }

  private:
    template <typename ConstBuffers>
    std::size_t put(const ConstBuffers& buffers, beast::error_code& ec) {
        std::string bytes(asio::buffer_size(buffers), '\0');
        asio::buffer_copy(asio::buffer(bytes), buffers);
        const std::size_t size = bytes.size();
        ec = outbox_->send_bytes(std::move(bytes)) ? beast::error_code{} : asio::error::broken_pipe;
        return ec ? 0 : size;
    }

    beast::tcp_stream stream_;
    Outbox* outbox_;
};

// One browser's WebSocket. Its upgrade runs on its strand, its messages are
// read by its reader thread, and what it is sent goes through its outbox,
// written by the sending thread while the socket has room and by the strand
// when it had none.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(asio::io_context& io, tcp::socket::protocol_type protocol, int fd)
        : strand_(asio::make_strand(io)),
          queued_bytes_(std::make_shared<std::atomic<std::size_t>>(0)),
          outbox_(
              fd, [this] { await_room(); }, queued_bytes_),
          ws_(beast::tcp_stream(tcp::socket(strand_, protocol, fd)), outbox_) {
        // A state message goes out whole at once, not after the browser's
        // delayed acknowledgement of the one before.
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
    }

    // The HTTP upgrade, refused for a Host that does not name the till, for
    // a page of another origin, and for two of either. The error is the log
    // line's text.
    std::optional<std::string> handshake(const WsContext& context) {
        http::request<http::empty_body> request;
        auto& stream = beast::get_lowest_layer(ws_);
        auto read = on_strand<beast::error_code>([&](auto done) {
            stream.expires_after(kHandshakeTimeout);
            http::async_read(stream, buffer_, request,
                             [done](beast::error_code ec, std::size_t) { done(ec); });
        });
        if (read) return read.message();

        const auto refuse = [&](std::string why, http::status status = http::status::forbidden) {
            (void)on_strand<beast::error_code>(
                [&](auto done) { answer_refusal(status, request.version(), done); });
            return std::optional(std::move(why));
        };
        if (const auto fault = tovarn::http_util::host_origin_fault(request.count(http::field::host),
                                                                    request.count(http::field::origin),
                                                                    request.version() >= 11)) {
            return refuse(std::string(*fault), http::status::bad_request);
        }
        const auto host_field = request.find(http::field::host);
        const std::optional<std::string> host =
            host_field == request.end() ? std::nullopt : std::optional(std::string(host_field->value()));
        if (host && !tovarn::http_util::is_own_host(*host, context.own_names)) {
            return refuse(fmt::format("Host {} refused", *host));
        }
        if (const auto origin = request.find(http::field::origin); origin != request.end()) {
            const std::string_view value = origin->value();
            if (!morvane::http::is_page_origin(value, host, context.http_port, context.own_names)) {
                return refuse(fmt::format("Origin {} refused", value));
            }
        }
        auto accepted = on_strand<beast::error_code>([&](auto done) {
            ws_.read_message_max(kMaxMessageBytes);
            ws_.text(true);
            ws_.async_accept(request, [this, done](beast::error_code ec) {
                beast::get_lowest_layer(ws_).expires_never();
                done(ec);
            });
        });
        if (accepted) return accepted.message();
        // The buffer held the upgrade request; from here on it takes messages.
        buffer_.consume(buffer_.size());
        upgraded_ = true;
        return std::nullopt;
    }

    // Whether it is a socket that has not upgraded for a while: such a one
    // gives its place to a new browser when all are taken. (Browsers that
    // connect at the same moment do not take each other's places.)
    bool silent() const { return !upgraded_ && std::chrono::steady_clock::now() - accepted_ >= kSilentAfter; }

    struct Message {
        beast::error_code error;
        bool text = false;
        std::string data;
    };

    // The next message, waited for on the reader thread.
    Message read() {
        Message message;
        ws_.read(buffer_, message.error);
        message.text = ws_.got_text();
        if (!message.error) message.data = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        return message;
    }

    // The browser's outgoing queue: a message is written on the sender's
    // thread when nothing waits before it; once a write fails the queue
    // takes no more.
    ClientRegistry::Queue outgoing() {
        std::weak_ptr<Connection> weak = weak_from_this();
        return ClientRegistry::Queue(
            [weak](ClientRegistry::Text text) {
                const auto self = weak.lock();
                return self && self->outbox_.send_text(std::move(text));
            },
            [weak] {
                const auto self = weak.lock();
                return self ? self->outbox_.waiting() : std::size_t{0};
            });
    }

    // The bytes of the messages in the outbox, as the registry bounds them.
    const ClientRegistry::QueuedBytes& queued_bytes() const { return queued_bytes_; }

    // Answers the upgrade with 503 without a thread of its own: there are
    // browsers enough. `done` is called on the strand once it is over.
    void turn_away(std::function<void()> done) {
        asio::post(strand_, [self = shared_from_this(), done = std::move(done)] {
            auto request = std::make_shared<http::request<http::empty_body>>();
            beast::get_lowest_layer(self->ws_).expires_after(kTurnAwayTimeout);
            http::async_read(beast::get_lowest_layer(self->ws_), self->buffer_, *request,
                             [self, request, done](beast::error_code ec, std::size_t) {
                                 if (ec) return done();
                                 self->answer_refusal(
                                     http::status::service_unavailable, request->version(),
                                     [self, done](beast::error_code) {
                                         beast::error_code ignored;
                                         beast::get_lowest_layer(self->ws_).socket().shutdown(
                                             tcp::socket::shutdown_both, ignored);
                                         done();
                                     });
                             });
        });
    }

    // Ends both directions: a read or write in progress returns at once.
    void shut_down() {
        asio::post(strand_, [self = shared_from_this()] {
            beast::error_code ignored;
            auto& socket = beast::get_lowest_layer(self->ws_).socket();
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.cancel(ignored);
        });
    }

  private:
    // The outbox's bytes wait for room in the socket on the strand. The wait
    // and the reader thread's reads only use the socket object, neither
    // changes it, and after the upgrade it is closed only when the connection goes.
    void await_room() {
        asio::post(strand_, [self = shared_from_this()] {
            beast::get_lowest_layer(self->ws_).socket().async_wait(tcp::socket::wait_write,
                                                                   [self](beast::error_code ec) {
                                                                       if (ec) return self->outbox_.fail();
                                                                       self->outbox_.drain();
                                                                   });
        });
    }

    // Starts an operation on the strand and waits for what its handler gives.
    template <typename T, typename Start>
    T on_strand(Start start) {
        std::promise<T> promise;
        auto future = promise.get_future();
        asio::post(strand_, [&] { start([&promise](T value) { promise.set_value(std::move(value)); }); });
        return future.get();
    }

    // Writes the refusal of an upgrade; runs on the strand.
    template <typename Done>
    void answer_refusal(http::status status, unsigned version, Done done) {
        auto response = std::make_shared<http::response<http::string_body>>(status, version);
        response->set(http::field::content_type, "text/plain");
        response->body() = std::string(http::obsolete_reason(status));
        response->keep_alive(false);
        response->prepare_payload();
        http::async_write(beast::get_lowest_layer(ws_), *response,
                          [response, done](beast::error_code ec, std::size_t) { done(ec); });
    }

    asio::strand<asio::io_context::executor_type> strand_;
    const std::chrono::steady_clock::time_point accepted_ = std::chrono::steady_clock::now();
    std::atomic<bool> upgraded_{false};
    ClientRegistry::QueuedBytes queued_bytes_;
    Outbox outbox_;
    websocket::stream<OutboxStream> ws_;
    beast::flat_buffer buffer_;
};

// The read of a connection that its peer (or our shut-down) ended.
bool is_closed(const beast::error_code& ec) {
    return ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::operation_aborted ||
           ec == asio::error::connection_reset || ec == asio::error::not_connected ||
           ec == asio::error::broken_pipe || ec == asio::error::bad_descriptor;
}

// The lines about one browser's unusable messages: at most one a second,
// each with no more than the start of the message, so that a browser cannot
// flood the log.
class MalformedLog {
  public:
    void note(std::string_view problem, std::string_view message) {
        const auto now = std::chrono::steady_clock::now();
        if (last_ && now - *last_ < kMalformedLogInterval) return;
        last_ = now;
        log(fmt::format("[WS] {}: {}", problem, log_excerpt(message)));
    }

  private:
    std::optional<std::chrono::steady_clock::time_point> last_;
};

// What a browser's message asks for: nothing, a problem to log, a command
// for the till, or a key that may cancel a card payment instead.
struct ToTill {
    TillCommand::Request command;
};
struct MayCancel {
    TillCommand::Request command;
};
using Arrival = std::variant<Ignored, Incomplete, ToTill, MayCancel>;

Arrival on_arrival(const Connection::Message& message, const WsContext& context) {
    if (!message.text) return Ignored{};  // binary frames mean nothing to the till
    const auto parsed = json::parse_message(message.data);
    if (!parsed) return Incomplete{"ignoring malformed message"};
    auto request = parse_browser_message(*parsed);
    if (const auto* incomplete = std::get_if<Incomplete>(&request)) return *incomplete;
    auto* command = std::get_if<TillCommand::Request>(&request);
    if (command == nullptr) return Ignored{};
    if (const auto* key = std::get_if<TillCommand::KeyPress>(command);
        key != nullptr && context.canceller &&
        kort::is_cancel_key(context.keymap, key->scancode, key->event_type)) {
        return MayCancel{std::move(*command)};
    }
    return ToTill{std::move(*command)};
}

// Serves one browser's messages until it goes or the till thread is gone.
// The next message is read while the till works on the one before, but a
// command goes to the till only once the one before is answered, so that a
// browser has at most one command waiting there; the answer itself reaches
// the browser as a broadcast. A key that cancels a card payment does not
// wait: the payment it cancels is what keeps the till from answering.
void read_loop(Connection& connection, const WsContext& context) {
    MalformedLog malformed;
    std::optional<base::channel::Receiver<StateText>> unanswered;
    // False when the till thread is gone.
    const auto answered = [&unanswered] {
        const bool there = !unanswered || unanswered->recv().has_value();
        unanswered.reset();
        return there;
    };
    const auto to_till = [&](TillCommand::Request command) {
        if (!answered()) return false;
        auto [reply, answer] = base::channel::make<StateText>();
        unanswered.emplace(std::move(answer));
        (void)context.till.send(TillCommand{std::move(command), std::move(reply)});  // a gone till drops it
        return true;
    };
    for (;;) {
        const Connection::Message message = connection.read();
        if (message.error) {
            if (!is_closed(message.error)) log("[WS] read error: " + message.error.message());
            return;
        }
        Arrival arrival = on_arrival(message, context);
        if (const auto* bad = std::get_if<Incomplete>(&arrival)) malformed.note(bad->problem, message.data);
        bool till_there = true;
        if (auto* command = std::get_if<ToTill>(&arrival)) till_there = to_till(std::move(command->command));
        if (auto* key = std::get_if<MayCancel>(&arrival)) {
            const auto& press = std::get<TillCommand::KeyPress>(key->command);
            if (kort::try_cancel_card_payment(context.canceller, context.keymap, press.scancode,
                                              press.event_type)) {
                continue;
            }
            till_there = to_till(std::move(key->command));
        }
        if (!till_there) {
            log("[WS] Till thread is gone - closing connection");
            return;
        }
    }
}

void serve_client(const std::shared_ptr<Connection>& connection, const WsContext& context) {
    if (auto refused = connection->handshake(context)) {
        log("[WS] handshake failed: " + *refused);
        return;
    }
    log("[WS] client connected");
    const std::uint64_t id = context.registry->register_(
        connection->outgoing(),
        [weak = std::weak_ptr<Connection>(connection)] {
            if (auto c = weak.lock()) c->shut_down();
        },
        connection->queued_bytes());

    // Only this browser gets the state as it is; broadcasts since its
    // registration are queued ahead of it.
    if (auto state = ask_till(context.till, TillCommand::State{})) context.registry->send(id, *state);
    read_loop(*connection, context);

    context.registry->unregister(id);
    connection->shut_down();  // a write stuck on a peer that stopped reading returns
    log("[WS] client disconnected");
}

// The io_context that runs every connection's operations, and the
// connections in hand, so that a stop can end them and wait.
class Server {
  public:
    // A quarter of the places for one address, and a quarter kept for this
    // machine, so that other machines' browsers (or sockets that never
    // upgrade), however many addresses they use, leave room for this one's.
    explicit Server(std::size_t max_browsers)
        : work_(asio::make_work_guard(io_)),
          slots_({.total = max_browsers,
                  .per_peer = std::max<std::size_t>(1, max_browsers / 4),
                  .reserve = max_browsers / 4}) {
        for (int i = 0; i < kIoThreads; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~Server() {
        {
            std::unique_lock lock(mutex_);
            for (const auto& c : live_) c->shut_down();
            idle_.wait(lock, [&] { return live_.empty(); });
        }
        work_.reset();  // the io threads end once nothing is left to run
        for (auto& t : threads_) t.join();
    }

    void serve(tovarn::tcp::Socket socket, std::shared_ptr<const WsContext> context) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
        const auto peer = tovarn::tcp::peer(socket);
        const int fd = ::dup(socket.fd());
        if (fd < 0) return;
        const auto protocol = address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
        auto connection = std::make_shared<Connection>(io_, protocol, fd);
        const std::weak_ptr<Connection> weak = connection;
        const auto slot = slots_.admit({
            peer ? peer->host() : std::string(),
            [weak] {
                const auto c = weak.lock();
                return c && c->silent();
            },
            [weak] {
                if (const auto c = weak.lock()) c->shut_down();
            },
        });
        if (!slot) {
            // Every browser is in use: 503, as long as few wait for it.
            if (turning_away_ >= kMaxTurningAway) return;  // closed unanswered
            ++turning_away_;
            connection->turn_away([this] { --turning_away_; });
            return;
        }
        {
            std::lock_guard lock(mutex_);
            live_.insert(connection);
        }
        try {
            std::thread([this, connection, slot = *slot, context = std::move(context)]() mutable {
                serve_client(connection, *context);
                finished(std::move(connection), slot);
            }).detach();
        } catch (const std::system_error&) {
            finished(std::move(connection), *slot);  // no thread to be had: the connection closes unserved
            std::this_thread::sleep_for(kAcceptRetryDelay);
        }
    }

  private:
    // The last handle of a connection goes here, while the server and its
    // io_context are sure to be there.
    void finished(std::shared_ptr<Connection> connection, std::uint64_t slot) {
        slots_.release(slot);
        std::lock_guard lock(mutex_);
        live_.erase(connection);
        connection.reset();
        if (live_.empty()) idle_.notify_all();
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::set<std::shared_ptr<Connection>> live_;
    base::PeerSlots slots_;
    std::atomic<std::size_t> turning_away_{0};  // answered 503 by the io threads, so not in live_
};

}  // namespace

void accept_loop(const tovarn::tcp::Socket& listener, std::shared_ptr<const WsContext> context,
                 std::stop_token stop) {
    Server server(context->max_browsers);
    const std::stop_callback wake(stop, [&listener] { tovarn::tcp::shutdown(listener); });
    while (!stop.stop_requested()) {
        auto connection = tovarn::tcp::accept(listener);
        if (stop.stop_requested()) break;
        if (!connection) {
            std::this_thread::sleep_for(kAcceptRetryDelay);
            continue;
        }
        server.serve(std::move(*connection), context);
    }
}

}  // namespace morvane::ws
