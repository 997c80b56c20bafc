#include "tests/support/control_unit_fake.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

namespace testing_support {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// A byte a disturbed serial line delivers: no frame starts with it.
constexpr std::string_view kNoise = "\xff";

}  // namespace

struct ControlUnitFake::Impl {
    Impl(ControlUnitScript s, std::uint16_t p)
        : acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), p)),
          as_text(s.as_text),
          responder(std::move(s)) {}

    asio::awaitable<void> serve() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(kTuple);
            if (ec) co_return;
            co_await session(std::move(socket));
        }
    }

    asio::awaitable<void> session(tcp::socket socket) {
        websocket::stream<tcp::socket> ws(std::move(socket));
        beast::flat_buffer buffer;
        http::request<http::string_body> upgrade;
        if (auto [ec, n] = co_await http::async_read(ws.next_layer(), buffer, upgrade, kTuple); ec) co_return;
        if (auto [ec] = co_await ws.async_accept(upgrade, kTuple); ec) co_return;
        const std::size_t index = add_connection(std::string(upgrade.target()));
        for (;;) {
            beast::flat_buffer message;
            if (auto [ec, n] = co_await ws.async_read(message, kTuple); ec) {
                end_connection(index, ec == websocket::error::closed);
                co_return;
            }
            for (auto& exchange : responder.feed(beast::buffers_to_string(message.data()))) {
                record(index, std::move(exchange.request));
                for (std::size_t i = 0; i < exchange.reply.noise; ++i) {
                    ws.text(false);
                    if (auto [ec, n] = co_await ws.async_write(asio::buffer(kNoise), kTuple); ec) break;
                    asio::steady_timer gap(ioc, exchange.reply.noise_gap);
                    co_await gap.async_wait(kTuple);
                }
                for (const auto& piece : exchange.reply.messages) {
                    ws.text(as_text);
                    const auto bytes = asio::buffer(piece);
                    if (auto [ec, n] = co_await ws.async_write(bytes, kTuple); ec) break;
                }
                if (exchange.reply.hang_up) {
                    boost::system::error_code ignored;
                    ws.next_layer().close(ignored);
                    end_connection(index, false);
                    co_return;
                }
                if (exchange.reply.close) {
                    const websocket::close_reason reason(websocket::close_code::normal);
                    co_await ws.async_close(reason, kTuple);
                    end_connection(index, false);
                    co_return;
                }
            }
        }
    }

    std::size_t add_connection(std::string target) {
        std::lock_guard lock(mutex);
        connections.push_back(Connection{std::move(target), {}, false, false});
        return connections.size() - 1;
    }
    void record(std::size_t index, tovarn::ccsp::CcspMsg request) {
        std::lock_guard lock(mutex);
        connections[index].requests.push_back(std::move(request));
    }
    void end_connection(std::size_t index, bool client_sent_close) {
        {
            std::lock_guard lock(mutex);
            connections[index].ended = true;
            connections[index].client_sent_close = client_sent_close;
        }
        changed.notify_all();
    }

    asio::io_context ioc;
    tcp::acceptor acceptor;
    const std::uint16_t port = acceptor.local_endpoint().port();
    bool as_text;
    ControlUnitResponder responder;  // used on the fake's thread only
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Connection> connections;
    std::thread thread;
};

ControlUnitFake::ControlUnitFake(ControlUnitScript script, std::uint16_t port)
    : impl_(std::make_unique<Impl>(std::move(script), port)) {
    asio::co_spawn(impl_->ioc, impl_->serve(), asio::detached);
    impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

ControlUnitFake::~ControlUnitFake() {
    impl_->ioc.stop();
    impl_->thread.join();
}

std::uint16_t ControlUnitFake::port() const {
    return impl_->port;
}

std::string ControlUnitFake::url() const {
    return "ws://127.0.0.1:" + std::to_string(port()) + "/ws";
}

std::vector<ControlUnitFake::Connection> ControlUnitFake::connections(std::size_t ended) const {
    std::unique_lock lock(impl_->mutex);
    const bool all_ended = impl_->changed.wait_for(lock, std::chrono::seconds(5), [&] {
        return static_cast<std::size_t>(std::count_if(impl_->connections.begin(), impl_->connections.end(),
                                                      [](const Connection& c) { return c.ended; })) >= ended;
    });
    if (!all_ended) ADD_FAILURE() << "waited 5 s for " << ended << " connections to the control unit to end";
    return impl_->connections;
}

std::vector<tovarn::ccsp::CcspMsg> ControlUnitFake::requests() const {
    std::vector<tovarn::ccsp::CcspMsg> all;
    for (const auto& connection : connections()) {
        all.insert(all.end(), connection.requests.begin(), connection.requests.end());
    }
    return all;
}

}  // namespace testing_support
