#include "tests/support/http_test_server.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace testing_support {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string ReceivedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (iequals(n, name)) return v;
    }
    return {};
}

struct HttpTestServer::Impl {
    explicit Impl(Connections connections) : connections(connections) {}

    const Connections connections;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;

    mutable std::mutex mutex;  // guards everything below
    // Shared, so that a script running outside the lock outlives its replacement.
    std::shared_ptr<Script> script =
        std::make_shared<Script>([](const ReceivedRequest&) { return ScriptedAnswer{404, ""}; });
    std::vector<ReceivedRequest> received;
    bool stopping = false;
    std::set<int> connection_fds;  // the connections being served, so that stop can wake them
    std::vector<std::thread> connection_threads;

    void run() {
        while (true) {
            auto socket = std::make_shared<tcp::socket>(io);
            boost::system::error_code ec;
            acceptor.accept(*socket, ec);
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                if (ec) continue;
                connection_fds.insert(socket->native_handle());
                if (connections == Connections::ThreadEach) {
                    connection_threads.emplace_back([this, socket] { serve_and_forget(*socket); });
                    continue;
                }
            }
            serve_and_forget(*socket);
        }
    }

    void serve_and_forget(tcp::socket& socket) {
        serve(socket);
        std::lock_guard lock(mutex);
        connection_fds.erase(socket.native_handle());
    }

    ScriptedAnswer answer_to(const ReceivedRequest& recorded) {
        std::unique_lock lock(mutex);
        received.push_back(recorded);
        if (connections == Connections::OneAtATime) return (*script)(recorded);
        const std::shared_ptr<Script> current = script;
        lock.unlock();
        return (*current)(recorded);
    }

    // Requests on one connection until the client closes it or stop wakes it.
    void serve(tcp::socket& socket) {
        boost::beast::flat_buffer buffer;
        while (true) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(boost::none);  // clients under test may send bodies of many megabytes
            boost::system::error_code ec;
            http::read(socket, buffer, parser, ec);
            if (ec) return;
            const http::request<http::string_body>& request = parser.get();
            ReceivedRequest recorded{std::string(request.method_string()), std::string(request.target()), {},
                                     request.body()};
            for (const auto& field : request) {
                recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            }
            const ScriptedAnswer answer = answer_to(recorded);
            if (answer.silent) {
                char byte;
                while (!ec) socket.read_some(asio::buffer(&byte, 1), ec);
                return;
            }
            http::response<http::string_body> response{static_cast<http::status>(answer.status), request.version()};
            if (!answer.reason.empty()) response.reason(answer.reason);
            response.set(http::field::content_type, answer.content_type);
            for (const auto& [name, value] : answer.headers) response.insert(name, value);
            response.body() = answer.body;
            response.keep_alive(request.keep_alive());
            response.prepare_payload();
            http::write(socket, response, ec);
            if (ec || !request.keep_alive()) return;
        }
    }
};

HttpTestServer::HttpTestServer(Connections connections) : impl_(std::make_unique<Impl>(connections)) {
    const tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(loopback.protocol());
    impl_->acceptor.bind(loopback);
    impl_->acceptor.listen();
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

HttpTestServer::~HttpTestServer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        // Shutting the sockets down wakes a blocking accept or read at once.
        for (const int fd : impl_->connection_fds) ::shutdown(fd, SHUT_RDWR);
        ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    }
    impl_->thread.join();
    // No thread starts once stopping is set and the accept thread has ended.
    for (auto& thread : impl_->connection_threads) thread.join();
}

void HttpTestServer::answer(ScriptedAnswer answer) {
    answer_with([answer = std::move(answer)](const ReceivedRequest&) { return answer; });
}

void HttpTestServer::answer_with(Script script) {
    auto shared = std::make_shared<Script>(std::move(script));
    std::lock_guard lock(impl_->mutex);
    impl_->script = std::move(shared);
}

std::uint16_t HttpTestServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string HttpTestServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::vector<ReceivedRequest> HttpTestServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

std::uint16_t unused_loopback_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

}  // namespace testing_support
