#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace pellico_test {

// A WebSocket client on the test's thread, each wait bounded: a client that
// gave up is closed and stays closed.
class WsClient {
  public:
    // `receive_buffer`: the socket's receive buffer in bytes (0: the system's).
    explicit WsClient(std::uint16_t port, int receive_buffer = 0) {
        namespace asio = boost::asio;
        auto& socket = ws_.next_layer();
        socket.open(asio::ip::tcp::v4());
        if (receive_buffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
        boost::system::error_code error;
        socket.connect({asio::ip::make_address("127.0.0.1"), port}, error);
        if (!error) ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws", error);
        open_ = !error;
        ws_.binary(true);
    }

    bool is_open() const { return open_; }

    void send_text(const std::string& text) { send(text, false); }
    void send_binary(const std::string& bytes) { send(bytes, true); }

    // The next message, or nothing when none came within `limit` (or the
    // connection ended): then the client is closed.
    std::optional<std::string> receive(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        if (!open_) return std::nullopt;
        std::optional<std::string> got;
        bool done = false;
        ws_.async_read(buffer_, [&](boost::system::error_code error, std::size_t) {
            done = true;
            if (!error) got = boost::beast::buffers_to_string(buffer_.data());
            buffer_.consume(buffer_.size());
        });
        io_.restart();
        io_.run_for(limit);
        if (!done) {
            boost::system::error_code ignored;
            ws_.next_layer().close(ignored);
            io_.restart();
            io_.run();
        }
        if (!got) open_ = false;
        return got;
    }

    // Messages until `count` bytes came, joined; shorter when they stopped coming.
    std::string receive_bytes(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::string out;
        while (out.size() < count) {
            const auto message = receive(limit);
            if (!message) break;
            out += *message;
        }
        return out;
    }

    void close() {
        boost::system::error_code ignored;
        ws_.close(boost::beast::websocket::close_code::normal, ignored);
        open_ = false;
    }

  private:
    void send(const std::string& bytes, bool binary) {
        ws_.binary(binary);
        boost::system::error_code ignored;
        ws_.write(boost::asio::buffer(bytes), ignored);
    }

    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{io_};
    boost::beast::flat_buffer buffer_;
    bool open_ = false;
};

}  // namespace pellico_test
