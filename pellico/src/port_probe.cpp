#include "pellico/src/port_probe.hpp"

#include <chrono>
#include <tuple>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/src/host_port.hpp"
#include "base/src/utf8.hpp"
#include "pellico/src/use_tuple.hpp"

namespace pellico::config {
namespace {

using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr std::chrono::milliseconds probe_limit{500};
constexpr std::size_t answer_limit = 64 * 1024;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string probe_address(const std::string& addr) {
    if (!addr.empty() && addr.front() == ':') return "127.0.0.1" + addr;
    std::string probe = addr;
    replace_all(probe, "0.0.0.0", "127.0.0.1");
    return probe;
}

asio::awaitable<void> expire(std::chrono::milliseconds length) {
    asio::steady_timer timer(co_await asio::this_coro::executor, length);
    co_await timer.async_wait(use_tuple);
}

// A connection to `addr` ("host:port", "[v6]:port") within the probe limit, or nothing.
asio::awaitable<std::optional<tcp::socket>> connect_within_limit(const std::string& addr) {
    const auto executor = co_await asio::this_coro::executor;
    const auto split = base::split_host_port(addr);
    if (!split) co_return std::nullopt;
    tcp::resolver resolver(executor);
    boost::system::error_code error;
    const auto endpoints = resolver.resolve(split->host, split->port, tcp::resolver::numeric_service, error);
    if (error || endpoints.empty()) co_return std::nullopt;
    tcp::socket socket(executor);
    auto connect = socket.async_connect(endpoints.begin()->endpoint(), use_tuple);
    auto outcome = co_await (std::move(connect) || expire(probe_limit));
    if (outcome.index() != 0 || std::get<0>(std::get<0>(outcome))) co_return std::nullopt;
    co_return std::move(socket);
}

// What answers on the connection, in the words of the refusal.
asio::awaitable<std::string> identify(tcp::socket& socket) {
    std::string description = "some other service (it does not answer /status like a pellico)";
    static constexpr std::string_view request = "GET /status HTTP/1.0\r\n\r\n";
    auto [write_error, written] = co_await asio::async_write(socket, asio::buffer(request), use_tuple);
    if (write_error) co_return description;
    std::string received;
    // A status answer is small; a peer that streams more is not one.
    auto read = asio::async_read(socket, asio::dynamic_buffer(received, answer_limit), use_tuple);
    auto outcome = co_await (std::move(read) || expire(probe_limit));
    // Out of time: the peer is silent; a read error leaves what came so far.
    if (outcome.index() != 0) co_return description;
    const auto found = extract_json_string(base::utf8::lossy(received), "asset_dir");
    if (found) description = fmt::format("another pellico (assets -> {})", *found);
    co_return description;
}

}  // namespace

asio::awaitable<ServiceResult> refuse_if_port_is_taken(std::string addr) {
    auto socket = co_await connect_within_limit(probe_address(addr));
    if (!socket) co_return ServiceResult{};
    const auto description = co_await identify(*socket);
    boost::system::error_code ignored;
    socket->close(ignored);
    auto text = fmt::format(
        "{} is already in use - {} is answering on it. Stop it first (Windows: netstat -ano | findstr :PORT, "
        "then taskkill /F /PID <pid>), or start this one on a different --http port.",
        addr, description);
    const auto split = base::split_host_port(addr);
    replace_all(text, "PORT", split ? split->port : std::string_view(addr));
    co_return base::fail(std::move(text));
}

std::optional<std::string> extract_json_string(std::string_view json, std::string_view key) {
    const std::string needle = fmt::format("\"{}\":\"", key);
    const auto start = json.find(needle);
    if (start == std::string_view::npos) return std::nullopt;
    const auto from = start + needle.size();
    const auto end = json.find('"', from);
    if (end == std::string_view::npos) return std::nullopt;
    std::string value(json.substr(from, end - from));
    replace_all(value, "\\\\", "\\");
    return value;
}

}  // namespace pellico::config
