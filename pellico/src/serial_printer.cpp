#include "pellico/src/serial_printer.hpp"

#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "pellico/src/blocking.hpp"
#include "pellico/src/serial_port.hpp"

namespace pellico::serial_printer {
namespace {

// One lock per device path; a lock stays for the process's life, as a shop
// has only a handful of ports.
async_lock::AsyncLock& port_lock(const std::string& port) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<async_lock::AsyncLock>> locks;
    std::lock_guard guard(mutex);
    auto& lock = locks[port];
    if (!lock) lock = std::make_unique<async_lock::AsyncLock>();
    return *lock;
}

}  // namespace

asio::awaitable<async_lock::AsyncLock::Guard> hold_port(std::string port) {
    co_return co_await port_lock(port).lock();
}

Bytes feed_and_cut_bytes(std::uint32_t feed, bool cut) {
    // The knife sits a few lines above the print head: feed past it before cutting.
    Bytes out(std::size_t{feed} + (cut ? 4 : 0), 0x0A);
    if (cut) out.insert(out.end(), {0x1B, 0x69});
    return out;
}

asio::awaitable<base::Result<void, std::string>> write_to_serial_printer(std::string port, std::uint32_t baud,
                                                                         Bytes bytes) {
    auto opened = serial_port::open(co_await asio::this_coro::executor, port, baud);
    if (!opened) co_return base::fail(std::move(opened).error());
    auto device = std::make_shared<serial_port::Descriptor>(std::move(*opened));
    // A port's buffer (a pseudo-terminal's especially) takes little at a
    // time: each write waits until the port can take more.
    for (std::size_t written = 0; written < bytes.size();) {
        boost::system::error_code error;
        const auto buffer = asio::buffer(bytes.data() + written, bytes.size() - written);
        const auto n =
            co_await device->async_write_some(buffer, asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return base::fail(fmt::format("write {}: {}", port, error.message()));
        if (n == 0) co_return base::fail(fmt::format("write {}: failed to write whole buffer", port));
        written += n;
    }
    // The job lets go of the port as soon as it has drained it, and so does
    // this coroutine: the pool frees the job whenever it gets to it, and the
    // port must be closed by the time the write returns, or the next job to
    // open it is refused.
    auto drain = [device]() mutable {
        auto drained = serial_port::drain(*device);
        device.reset();
        return drained;
    };
    const auto drained = co_await runtime::spawn_blocking(std::move(drain));
    device.reset();
    if (!drained) co_return base::fail(fmt::format("flush {}: {}", port, drained.error()));
    co_return base::Result<void, std::string>();
}

}  // namespace pellico::serial_printer
