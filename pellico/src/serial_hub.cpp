#include "pellico/src/serial_hub.hpp"

#include <chrono>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "pellico/src/pause.hpp"
#include "pellico/src/use_tuple.hpp"

namespace pellico::serial_bridge {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t read_size = 1024;
constexpr auto retry_pause = 500ms;
constexpr auto reopen_pause = 2s;
constexpr auto end_of_input_pause = 50ms;

}  // namespace

SerialHub::SerialHub(config::SerialPortConfig port, bool verbose)
    : port_(std::move(port)), verbose_(verbose) {}

asio::awaitable<base::Result<serial_port::Descriptor, std::string>> SerialHub::open_serial() {
    const auto executor = co_await asio::this_coro::executor;
    auto halves = serial_port::open_halves(executor, port_.port, port_.baud);
    if (!halves) co_return base::fail(std::move(halves).error());
    {
        const auto guard = co_await writer_lock_.lock();
        writer_.emplace(std::move(halves->writer));
    }
    co_return std::move(halves->reader);
}

asio::awaitable<void> SerialHub::read_serial_loop(std::shared_ptr<SerialHub> hub,
                                                  std::optional<serial_port::Descriptor> reader) {
    std::vector<std::uint8_t> buffer(read_size, 0);
    for (;;) {
        if (!reader) {
            co_await pause(retry_pause);
            if (auto opened = co_await hub->open_serial()) reader.emplace(std::move(*opened));
            continue;
        }
        auto [error, n] = co_await reader->async_read_some(asio::buffer(buffer), use_tuple);
        if (error == asio::error::eof) {
            // A line that was hung up (its device unplugged) reads as ending
            // for ever: that is a read error, not a pause in the input.
            if (auto broken = serial_port::line_error(*reader)) {
                error = *broken;
            } else {
                co_await pause(end_of_input_pause);
                continue;
            }
        }
        if (error) {
            reader.reset();
            {
                const auto guard = co_await hub->writer_lock_.lock();
                hub->writer_.reset();
            }
            // Said once the port is closed, so a write after this line is dropped, never sent to the dead line.
            fmt::print(stderr, "[Serial] read error: {} - retrying in {}s\n", error.message(),
                       reopen_pause.count());
            co_await pause(reopen_pause);
            auto reopened = co_await hub->open_serial();
            if (reopened) {
                reader.emplace(std::move(*reopened));
                fmt::print(stderr, "[Serial] reopened {}\n", hub->port_.port);
            } else {
                fmt::print(stderr, "[Serial] reopen failed: {}\n", reopened.error());
            }
            continue;
        }
        if (hub->verbose_) fmt::print(stderr, "[Serial->WS] {} bytes\n", n);
        hub->broadcast(
            std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)));
    }
}

void SerialHub::broadcast(std::vector<std::uint8_t> chunk) {
    chunks_.send(std::move(chunk));
}

pellico::broadcast::Receiver SerialHub::subscribe() {
    return chunks_.subscribe();
}

asio::awaitable<void> SerialHub::write_to_serial(std::span<const std::uint8_t> bytes) {
    const auto guard = co_await writer_lock_.lock();
    if (!writer_) {
        fmt::print(stderr, "[WS->Serial] no serial port open, dropping {} bytes\n", bytes.size());
        co_return;
    }
    if (verbose_) fmt::print(stderr, "[WS->Serial] {} bytes\n", bytes.size());
    if (bytes.empty()) co_return;
    const auto [error, written] =
        co_await asio::async_write(*writer_, asio::buffer(bytes.data(), bytes.size()), use_tuple);
    if (error) fmt::print(stderr, "[WS->Serial] write error: {}\n", error.message());
}

asio::awaitable<std::shared_ptr<SerialHub>> start_serial_hub(config::Config config) {
    const auto executor = co_await asio::this_coro::executor;
    auto hub = std::make_shared<SerialHub>(config.serial, config.options.verbose);
    auto opened = co_await hub->open_serial();
    std::optional<serial_port::Descriptor> reader;
    if (opened) {
        fmt::print(stderr, "[Serial] opened {} @ {} baud\n", config.serial.port, config.serial.baud);
        reader.emplace(std::move(*opened));
    } else {
        fmt::print(stderr, "[Serial] warning: {} (will retry when clients connect)\n", opened.error());
    }
    // Detached for good: the task keeps the hub alive, and the port with it.
    asio::co_spawn(executor, SerialHub::read_serial_loop(hub, std::move(reader)), asio::detached);
    co_return hub;
}

}  // namespace pellico::serial_bridge
