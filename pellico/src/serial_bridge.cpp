#include "pellico/src/serial_bridge.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>

#include "base/src/peer_address.hpp"
#include "pellico/src/http_listener.hpp"
#include "pellico/src/origin_check.hpp"
#include "pellico/src/serial_hub.hpp"
#include "pellico/src/use_tuple.hpp"

namespace pellico::serial_bridge {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A client message longer than this ends that client with a read error.
constexpr std::size_t message_limit = 64 * 1024;
// WebSocket clients of one bridge at once; a new one beyond takes the place
// of the one idle longest, so idle sockets cannot lock the till out.
constexpr std::size_t client_limit = 64;

using Clock = std::chrono::steady_clock;

// One WebSocket client: its stream, read by the connection task and written
// by the forwarding task, both on the connection's strand; the signal that
// stops the forwarding task, which must outlive it; and when a message last
// went either way.
struct Client {
    explicit Client(tcp::socket socket) : ws(std::move(socket)) {}
    websocket::stream<tcp::socket> ws;
    asio::cancellation_signal stop;
    std::atomic<Clock::rep> last_message{Clock::now().time_since_epoch().count()};
    std::atomic<bool> evicted{false};

    void touch() { last_message = Clock::now().time_since_epoch().count(); }
};

// The connected clients of one bridge.
class Clients {
  public:
    // Counts `client` in; at the limit the client idle longest is closed first.
    void admit(std::shared_ptr<Client> client) {
        std::shared_ptr<Client> idlest;
        {
            const std::lock_guard lock(mutex_);
            if (clients_.size() >= client_limit) {
                const auto oldest = std::min_element(clients_.begin(), clients_.end(), [](auto& a, auto& b) {
                    return a->last_message.load() < b->last_message.load();
                });
                idlest = std::move(*oldest);
                clients_.erase(oldest);
            }
            clients_.push_back(std::move(client));
        }
        if (!idlest) return;
        fmt::print(stderr, "[WS] {} clients: closing the one idle longest\n", client_limit);
        idlest->evicted = true;
        // The socket belongs to the client's strand: it is closed there.
        asio::post(idlest->ws.get_executor(), [idlest] {
            boost::system::error_code ignored;
            idlest->ws.next_layer().close(ignored);
        });
    }

    void leave(const Client* client) {
        const std::lock_guard lock(mutex_);
        std::erase_if(clients_, [client](const auto& c) { return c.get() == client; });
    }

  private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Client>> clients_;
};

// Whether the client is one of this machine's programs, as every server of
// the system decides it (on loopback only), or a till named in `allowed`.
bool may_connect(const tcp::socket& socket, const std::vector<std::string>& allowed) {
    boost::system::error_code unknown;
    const auto peer = socket.remote_endpoint(unknown);
    if (unknown) return false;
    const std::string address = peer.address().to_string();
    return base::peer_address::is_this_machine(address) || base::peer_address::is_among(address, allowed);
}

asio::awaitable<void> refuse_upgrade(tcp::socket socket, std::string why) {
    http::response<http::string_body> refusal{http::status::forbidden, 11};
    refusal.set(http::field::content_type, "text/plain; charset=utf-8");
    refusal.body() = std::move(why);
    refusal.keep_alive(false);
    refusal.prepare_payload();
    co_await http::async_write(socket, refusal, use_tuple);
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
}

// Sends every chunk of the port to the client, each as one binary message.
// A client that falls behind loses the oldest chunks and is not told.
// `hub` is held for `chunks`, which reads the hub's channel.
asio::awaitable<void> forward_chunks(std::shared_ptr<Client> client,
                                     [[maybe_unused]] std::shared_ptr<SerialHub> hub,
                                     pellico::broadcast::Receiver chunks) {
    for (;;) {
        const auto received = co_await chunks.receive();
        if (!received.chunk) continue;  // lagged: go on with the oldest chunk still held
        const auto [error, sent] = co_await client->ws.async_write(asio::buffer(*received.chunk), use_tuple);
        if (error) co_return;
        client->touch();
    }
}

asio::awaitable<void> handle_socket(std::shared_ptr<Client> client, std::shared_ptr<SerialHub> hub,
                                    std::shared_ptr<Clients> clients) {
    clients->admit(client);
    auto chunks = hub->subscribe();
    std::fputs("[WS] client connected\n", stderr);
    const auto strand = client->ws.get_executor();
    asio::co_spawn(strand, forward_chunks(client, hub, std::move(chunks)),
                   asio::bind_cancellation_slot(client->stop.slot(), asio::detached));

    beast::flat_buffer message;
    for (;;) {
        const auto [error, size] = co_await client->ws.async_read(message, use_tuple);
        if (error == websocket::error::closed || error == asio::error::eof) break;
        if (error) {
            // An evicted client's read fails because its socket was closed.
            if (!client->evicted) fmt::print(stderr, "[WS] read error: {}\n", error.message());
            break;
        }
        client->touch();
        const auto data = message.cdata();
        // Written before the next message is read: the client's order holds on the line.
        co_await hub->write_to_serial(
            std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data.data()), data.size()));
        message.consume(message.size());
    }
    client->stop.emit(asio::cancellation_type::terminal);
    clients->leave(client.get());
    std::fputs("[WS] client disconnected\n", stderr);
    boost::system::error_code ignored;
    client->ws.next_layer().close(ignored);
}

asio::awaitable<void> ws_handler(http_router::Request request, tcp::socket socket,
                                 std::shared_ptr<SerialHub> hub, std::shared_ptr<Clients> clients,
                                 std::shared_ptr<const std::vector<std::string>> allowed) {
    if (!may_connect(socket, *allowed)) {
        co_await refuse_upgrade(std::move(socket), "this bridge serves programs of this machine only");
        co_return;
    }
    // A page of another site must not reach the port; the till's client sends no Origin.
    if (origin_check::foreign(request)) {
        co_await refuse_upgrade(std::move(socket), "this bridge serves pages of its own host only");
        co_return;
    }
    auto client = std::make_shared<Client>(std::move(socket));
    client->ws.read_message_max(message_limit);
    // A client that does not answer the closing handshake is dropped after
    // 30 s; an idle client stays as long as it likes.
    client->ws.set_option(
        websocket::stream_base::timeout{std::chrono::seconds(30), websocket::stream_base::none(), false});
    client->ws.binary(true);
    http::request<http::empty_body> upgrade{http::verb::get, request.target, 11};
    for (const auto& [name, value] : request.headers) upgrade.insert(name, value);
    const auto [error] = co_await client->ws.async_accept(upgrade, use_tuple);
    if (error) co_return;  // the handshake was answered with its refusal
    co_await handle_socket(std::move(client), std::move(hub), std::move(clients));
}

constexpr std::string_view page_template = R"html(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Serial Bridge</title>
<style>
  body { font-family: monospace; background: #111; color: #0f0; }
  #status { color: #ff0; }
  #log { width: 100%; height: 200px; background: #000; color: #0f0; border: 1px solid #0f0; }
  #input { width: 70%; background: #000; color: #0f0; border: 1px solid #0f0; }
  button { background: #0f0; color: #000; font-family: monospace; }
</style>
</head>
<body>
<h1>Serial &harr; WebSocket Bridge</h1>
<p>Status: <span id="status">disconnected</span></p>
<textarea id="log" readonly></textarea>
<p><input id="input" type="text" placeholder="Type to send to serial port..."> <button id="send">Send</button></p>
<script>
  const statusWord = document.getElementById("status");
  const log = document.getElementById("log");
  const input = document.getElementById("input");
  const decoder = new TextDecoder("utf-8");
  const ws = new WebSocket("ws://" + location.hostname + ":__WS_ADDR__/ws");
  ws.binaryType = "arraybuffer";

  function show(word, color) {
    statusWord.textContent = word;
    statusWord.style.color = color;
  }
  // Port bytes are shown as text only, never as markup.
  function append(text) {
    log.value += text;
    log.scrollTop = log.scrollHeight;
  }
  function send() {
    if (ws.readyState !== WebSocket.OPEN || input.value === "") return;
    ws.send(input.value + "\n");
    append("> " + input.value + "\n");
    input.value = "";
  }

  ws.onopen = () => show("connected", "#0f0");
  ws.onclose = () => show("disconnected", "#f00");
  ws.onerror = () => show("error", "#f00");
  ws.onmessage = (event) => {
    append(typeof event.data === "string" ? event.data : decoder.decode(event.data, { stream: true }));
  };
  document.getElementById("send").addEventListener("click", send);
  input.addEventListener("keydown", (event) => {
    if (event.key === "Enter") send();
  });
</script>
</body>
</html>
)html";

asio::awaitable<http_router::Response> html(std::string page) {
    co_return http_router::Response::html(200, std::move(page));
}

}  // namespace

std::string docs_page(const std::string& bind_addr) {
    static constexpr std::string_view placeholder = "__WS_ADDR__";
    const auto colon = bind_addr.rfind(':');
    const std::string port = colon == std::string::npos ? bind_addr : bind_addr.substr(colon + 1);
    std::string page(page_template);
    page.replace(page.find(placeholder), placeholder.size(), port);
    return page;
}

http_router::Router serial_bridge_router(std::shared_ptr<SerialHub> hub, const std::string& bind_addr,
                                         std::vector<std::string> allowed) {
    http_router::Router router;
    router.websocket(
        "/ws", [hub, clients = std::make_shared<Clients>(),
                allowed = std::make_shared<const std::vector<std::string>>(std::move(allowed))](
                   http_router::Request request, tcp::socket socket) {
            return ws_handler(std::move(request), std::move(socket), hub, clients, allowed);
        });
    router.route("GET", "/", [page = docs_page(bind_addr)](http_router::Request) { return html(page); });
    return router;
}

asio::awaitable<ServiceResult> serve_serial_bridge(std::string bind_addr, std::shared_ptr<SerialHub> hub,
                                                   std::vector<std::string> allowed) {
    const auto executor = co_await asio::this_coro::executor;
    auto router = std::make_shared<const http_router::Router>(
        serial_bridge_router(std::move(hub), bind_addr, allowed));
    auto acceptor = http_listener::bind(executor, bind_addr);
    if (!acceptor) co_return base::fail(std::move(acceptor).error());
    fmt::print(stderr, "[WS] WebSocket bridge listening on ws://{}/ws\n", bind_addr);
    boost::system::error_code error;
    const auto local = acceptor->local_endpoint(error);
    if ((error || !local.address().is_loopback()) && !allowed.empty()) {
        fmt::print(stderr, "[WS] warning: {} relays the serial port without a login to {}\n", bind_addr,
                   fmt::join(allowed, ", "));
    } else if (error || !local.address().is_loopback()) {
        fmt::print(stderr, "[WS] {} takes programs of this machine only (--ws-allow names tills on other machines)\n",
                   bind_addr);
    }
    auto served = co_await http_listener::serve(std::move(*acceptor), std::move(router), nullptr,
                                                http_listener::own_hosts_only(bind_addr));
    if (!served) co_return base::fail(fmt::format("serial bridge server error: {}", served.error()));
    co_return ServiceResult{};
}

asio::awaitable<ServiceResult> run_serial_bridge(config::Config config) {
    auto hub = co_await start_serial_hub(config);
    co_return co_await serve_serial_bridge(config.ws_addr, std::move(hub), config.ws_allow);
}

}  // namespace pellico::serial_bridge
