#include "pellico/src/net_printer.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "base/src/quoted.hpp"
#include "pellico/src/escpos_raster.hpp"
#include "pellico/src/starprnt_commands.hpp"

namespace pellico::net_printer {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t init[] = {0x1B, 0x40};
constexpr std::uint8_t line_feed[] = {0x0A};
constexpr std::uint8_t escpos_cut[] = {0x1B, 0x69};
constexpr std::uint8_t star_cut[] = {0x1B, 0x64, 0x03};
constexpr std::uint8_t star_drawer[] = {0x1B, 0x07, 0x14, 0x14, 0x07};

}  // namespace

std::string with_default_port(const std::string& address) {
    return address.find(':') == std::string::npos ? address + ":9100" : address;
}

base::Result<RawPrinter, std::string> RawPrinter::open(const std::string& address,
                                                       const config::PrintOptions& options) {
    const std::string target = with_default_port(address);
    auto found = tovarn::tcp::resolve(target);
    if (!found)
        return base::fail(fmt::format("resolve printer address {}: {}", base::quoted(target), found.error()));
    if (found->empty())
        return base::fail(fmt::format("printer address {} resolved to nothing", base::quoted(target)));
    const tovarn::tcp::Endpoint& first = found->front();
    auto socket = tovarn::tcp::connect(first, 3s);
    if (!socket) {
        return base::fail(
            fmt::format("connect to printer at {}: {} (is it switched on, and is the address right?)",
                        first.text(), socket.error()));
    }
    const timeval limit{5, 0};
    if (::setsockopt(socket->fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        return base::fail(fmt::format("set write timeout: {}", std::strerror(errno)));
    }
    // Receipts go out in a few large writes; waiting to fill packets only delays the last one.
    const int on = 1;
    ::setsockopt(socket->fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    RawPrinter printer(std::move(*socket), options);
    if (auto r = printer.write(init); !r)
        return base::fail(fmt::format("printer init failed: {}", r.error()));
    return printer;
}

RawPrinter RawPrinter::in_memory(const config::PrintOptions& options) {
    RawPrinter printer(tovarn::tcp::Socket(), options);
    (void)printer.write(init);  // a buffer takes every byte
    return printer;
}

Status RawPrinter::write(std::span<const std::uint8_t> bytes) {
    if (options_.verbose) fmt::print(stderr, "[NET] sending {} bytes\n", bytes.size());
    if (!socket_) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return {};
    }
    while (!bytes.empty()) {
        const ssize_t n = ::send(socket_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // The write time-out shows as EAGAIN.
        if (n < 0) return base::fail(fmt::format("network print write: {}", std::strerror(errno)));
        if (n == 0) return base::fail(std::string("network print write: the printer accepted no byte"));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Status RawPrinter::feed(std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        if (auto r = write(line_feed); !r) return r;
    }
    return {};
}

Status RawPrinter::cut() {
    if (options_.dialect == config::Dialect::StarPrnt) return write(star_cut);
    if (auto r = feed(options_.feed); !r) return r;
    return write(escpos_cut);
}

Status RawPrinter::open_drawer() {
    if (options_.dialect == config::Dialect::StarPrnt) return write(star_drawer);
    return base::fail(std::string("no cash drawer command for ESC/POS printers yet - use --dialect star"));
}

Status RawPrinter::print_image_chunked(std::span<const std::uint8_t> raster, std::uint32_t width,
                                       std::uint32_t rows) {
    if (options_.dialect == config::Dialect::StarPrnt) {
        for (const auto& band : starprnt_commands::raster_chunks(raster, width, rows)) {
            if (auto r = write(starprnt_commands::raster_header(width, band.rows)); !r) return r;
            if (auto r = write(band.bytes); !r) return r;
        }
        return {};
    }
    return escpos_raster::write_bands(raster, width, rows, [this](auto bytes) { return write(bytes); });
}

Bytes RawPrinter::take_buffer() {
    return std::exchange(buffer_, {});
}

}  // namespace pellico::net_printer
