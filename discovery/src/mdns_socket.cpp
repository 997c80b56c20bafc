#include "discovery/src/mdns_socket.hpp"

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

#include <sys/socket.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "discovery/src/network_interfaces.hpp"

namespace discovery {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using namespace std::chrono_literals;

const asio::ip::address_v4 mdns_group = asio::ip::make_address_v4("224.0.0.251");
// Multicast DNS packets are at most 9000 bytes; a longer one is cut and then refused by the parser.
constexpr std::size_t max_packet = 9000;

asio::ip::address_v4 to_asio(const Ipv4& a) {
    return asio::ip::address_v4(a.to_uint());
}

}  // namespace

struct MdnsSocket::Impl {
    explicit Impl(MdnsAgent& a) : agent(a) {}

    MdnsAgent& agent;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    udp::socket socket{io};
    asio::steady_timer timer{io};
    asio::steady_timer retry{io};
    std::vector<asio::ip::address_v4> interfaces;  // empty: the system's default multicast interface
    std::array<char, max_packet> buffer{};
    udp::endpoint from;
    std::thread thread;

    boost::system::error_code open() {
        boost::system::error_code ec;
        socket.open(udp::v4(), ec);
        if (!ec) socket.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) {
            // Other responders of the machine may hold the port with either option.
            const int on = 1;
            if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
                return boost::system::error_code(errno, boost::system::system_category());
            }
        }
        if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4::any(), mdns_port), ec);
        if (!ec) socket.set_option(asio::ip::multicast::hops(255), ec);
        if (!ec) socket.set_option(asio::ip::multicast::enable_loopback(true), ec);
        if (ec) return ec;

        for (const auto& i : interface_addresses()) {
            if (!i.multicast) continue;
            boost::system::error_code join;
            socket.set_option(asio::ip::multicast::join_group(mdns_group, to_asio(i.address)), join);
            if (join) {
                ec = join;
            } else {
                interfaces.push_back(to_asio(i.address));
            }
        }
        if (!interfaces.empty()) return {};
        // No interface of our own choosing: the system's default one, or its error.
        ec = {};
        socket.set_option(asio::ip::multicast::join_group(mdns_group), ec);
        return ec;
    }

    void receive() {
        socket.async_receive_from(
            asio::buffer(buffer), from, [this](boost::system::error_code ec, std::size_t n) {
                if (ec == asio::error::operation_aborted || !socket.is_open()) return;
                if (ec) {
                    // A stray error (an ICMP answer to an earlier send) must not end
                    // listening, nor turn into a busy loop.
                    retry.expires_after(100ms);
                    retry.async_wait([this](boost::system::error_code e) {
                        if (!e) receive();
                    });
                    return;
                }
                if (auto message = dns::decode(std::string_view(buffer.data(), n));
                    message && from.address().is_v4()) {
                    const Sender sender{Ipv4::from_uint(from.address().to_v4().to_uint()), from.port()};
                    apply(agent.on_message(*message, sender, std::chrono::steady_clock::now()));
                }
                receive();
            });
    }

    void tick() { apply(agent.on_tick(std::chrono::steady_clock::now())); }

    void apply(const AgentStep& step) {
        for (const auto& out : step.send) send(out);
        timer.expires_at(step.next);
        timer.async_wait([this](boost::system::error_code ec) {
            if (!ec) tick();
        });
    }

    void send(const Outgoing& out) {
        const std::string bytes = dns::encode(out.message);
        boost::system::error_code ec;
        if (out.unicast_to) {
            socket.send_to(asio::buffer(bytes),
                           udp::endpoint(to_asio(out.unicast_to->address), out.unicast_to->port), 0, ec);
            return;
        }
        const udp::endpoint group(mdns_group, mdns_port);
        if (interfaces.empty()) {
            socket.send_to(asio::buffer(bytes), group, 0, ec);
            return;
        }
        for (const auto& i : interfaces) {
            socket.set_option(asio::ip::multicast::outbound_interface(i), ec);
            if (!ec) socket.send_to(asio::buffer(bytes), group, 0, ec);
        }
    }
};

MdnsSocket::MdnsSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

base::Result<std::unique_ptr<MdnsSocket>, std::string> MdnsSocket::open(MdnsAgent& agent) {
    auto impl = std::make_unique<Impl>(agent);
    if (const auto ec = impl->open()) return base::fail(ec.message());
    Impl* i = impl.get();
    i->receive();
    asio::post(i->io, [i] { i->tick(); });
    try {
        i->thread = std::thread([i] { i->io.run(); });
    } catch (const std::system_error& e) {
        return base::fail(std::string(e.code().message()));
    }
    return std::unique_ptr<MdnsSocket>(new MdnsSocket(std::move(impl)));
}

void MdnsSocket::wake() {
    Impl* i = impl_.get();
    asio::post(i->io, [i] { i->tick(); });
}

void MdnsSocket::close(const std::vector<dns::Message>& last) {
    Impl* i = impl_.get();
    if (!i->thread.joinable()) return;
    asio::post(i->io, [i, last] {
        for (const auto& m : last) i->send(Outgoing{m, std::nullopt});
        boost::system::error_code ignored;
        i->socket.close(ignored);
        i->timer.cancel();
        i->retry.cancel();
        i->io.stop();
    });
    i->thread.join();
}

MdnsSocket::~MdnsSocket() {
    close();
}

}  // namespace discovery
