#include "src/websocket_client.hpp"

#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "base/src/host_port.hpp"

namespace tovarn::websocket_client {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

}  // namespace

// Every operation is asynchronous with its own expiry on a private context that
// the calling thread runs until the operation ends: blocking reads would ignore
// socket time-outs.
struct WebSocketClient::Impl {
    void run() {
        ioc.restart();
        ioc.run();
    }
    beast::tcp_stream& stream() { return beast::get_lowest_layer(ws); }

    asio::io_context ioc;
    websocket::stream<beast::tcp_stream> ws{ioc};
};

WebSocketClient::WebSocketClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocketClient::WebSocketClient(WebSocketClient&&) noexcept = default;
WebSocketClient& WebSocketClient::operator=(WebSocketClient&&) noexcept = default;
WebSocketClient::~WebSocketClient() = default;

base::Result<WebSocketClient, std::string> WebSocketClient::connect(std::string_view address,
                                                                    std::string_view target,
                                                                    const Timeouts& timeouts) {
    auto impl = std::make_unique<Impl>();
    const auto split = base::split_host_port(address);
    if (!split) return base::fail(std::string("invalid socket address"));

    // Resolved on the calling thread: the asynchronous form would start a
    // resolver thread for every connection's private context.
    error_code ec;
    tcp::resolver resolver(impl->ioc);
    const auto endpoints = resolver.resolve(split->host, split->port, tcp::resolver::numeric_service, ec);
    if (ec) return base::fail(ec.message());
    if (endpoints.empty()) return base::fail(std::string("no address resolved"));

    // One attempt per address, each with its own expiry (the range form would
    // share one deadline among them all).
    bool connected = false;
    for (const auto& entry : endpoints) {
        error_code ignored;
        impl->stream().socket().close(ignored);
        impl->stream().expires_after(timeouts.connect);
        impl->stream().async_connect(entry.endpoint(), [&](error_code e) { ec = e; });
        impl->run();
        if (!ec) {
            connected = true;
            break;
        }
    }
    if (!connected) return base::fail(ec.message());
    // Each request is one small message that waits for its answer: never hold it back.
    error_code ignored;
    impl->stream().socket().set_option(tcp::no_delay(true), ignored);

    impl->stream().expires_after(timeouts.handshake);
    impl->ws.async_handshake(std::string(address), std::string(target), [&](error_code e) { ec = e; });
    impl->run();
    if (ec) return base::fail(ec.message());
    impl->ws.binary(true);
    return WebSocketClient(std::move(impl));
}

base::Result<void, std::string> WebSocketClient::write_binary(std::string_view bytes, Deadline deadline) {
    error_code ec;
    impl_->stream().expires_at(deadline);
    impl_->ws.async_write(asio::buffer(bytes.data(), bytes.size()),
                          [&](error_code e, std::size_t) { ec = e; });
    impl_->run();
    if (ec) return base::fail(ec.message());
    return {};
}

base::Result<std::string, ReadFailure> WebSocketClient::read(Deadline deadline) {
    error_code ec;
    beast::flat_buffer buffer;
    impl_->stream().expires_at(deadline);
    impl_->ws.async_read(buffer, [&](error_code e, std::size_t) { ec = e; });
    impl_->run();
    if (ec == websocket::error::closed)
        return base::fail(ReadFailure{ReadFailure::Kind::Closed, ec.message()});
    if (ec == beast::error::timeout)
        return base::fail(ReadFailure{ReadFailure::Kind::TimedOut, ec.message()});
    if (ec) return base::fail(ReadFailure{ReadFailure::Kind::Other, ec.message()});
    return beast::buffers_to_string(buffer.data());
}

}  // namespace tovarn::websocket_client
