#include "samport/src/terminal_listener.hpp"

#include <array>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>

namespace samport {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

constexpr std::uint16_t announcement_port = 8000;
constexpr std::size_t datagram_buffer = 2048;

}  // namespace

struct TerminalListener::Impl {
    explicit Impl(std::function<void(const Announcement&)> callback) : on_terminal(std::move(callback)) {}
    ~Impl() {
        if (thread.joinable()) {
            asio::post(io, [this] {
                boost::system::error_code ignored;
                socket.close(ignored);
            });
            thread.join();
        }
    }

    void receive() {
        socket.async_receive_from(
            asio::buffer(buffer), sender, [this](boost::system::error_code ec, std::size_t n) {
                if (ec) return;  // a receive error (or the close on release) ends listening
                if (auto terminal = parse_announcement(std::string_view(buffer.data(), n)))
                    on_terminal(*terminal);
                receive();
            });
    }

    std::function<void(const Announcement&)> on_terminal;
    asio::io_context io;
    udp::socket socket{io};
    std::array<char, datagram_buffer> buffer{};
    udp::endpoint sender;  // not used: the announcement names its own address
    std::thread thread;
};

TerminalListener::TerminalListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TerminalListener::TerminalListener(TerminalListener&&) noexcept = default;
TerminalListener& TerminalListener::operator=(TerminalListener&&) noexcept = default;
TerminalListener::~TerminalListener() = default;

base::Result<TerminalListener, ListenError> listen_for_terminals(
    std::function<void(const Announcement&)> on_terminal) {
    const auto refuse = [](const std::string& why) {
        return base::fail(ListenError{fmt::format("UDP {}: {}", announcement_port, why)});
    };
    auto impl = std::make_unique<TerminalListener::Impl>(std::move(on_terminal));
    boost::system::error_code ec;
    impl->socket.open(udp::v4(), ec);
    if (!ec) impl->socket.bind(udp::endpoint(asio::ip::address_v4::any(), announcement_port), ec);
    if (ec) return refuse(ec.message());
    impl->receive();
    try {
        auto* i = impl.get();
        impl->thread = std::thread([i] { i->io.run(); });
    } catch (const std::system_error& e) {
        return refuse(e.code().message());
    }
    return TerminalListener(std::move(impl));
}

}  // namespace samport
