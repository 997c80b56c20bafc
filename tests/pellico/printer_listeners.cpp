#include "tests/pellico/printer_listeners.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

#include "tests/support/loopback.hpp"

namespace testing_support {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

tcp::endpoint loopback_any() {
    return {asio::ip::make_address("127.0.0.1"), 0};
}

}  // namespace

// One thread polls the listener and every connection. Connections are read
// before a new one is accepted, so a connection that closed before the next
// was made is always logged as closed first.
struct RecordingPrinter::Impl {
    tovarn::tcp::Socket listener;
    std::uint16_t port = 0;
    int wake[2] = {-1, -1};
    mutable std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::string> received;
    std::size_t closed = 0;
    std::vector<std::pair<tovarn::tcp::Socket, std::size_t>> open;  // with their numbers
    std::thread thread;

    // Reads what the connection has; true once it has ended.
    bool drain(const tovarn::tcp::Socket& s, std::size_t n) {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::recv(s.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
            const std::lock_guard lock(mutex);
            if (got <= 0) {
                events.push_back("close " + std::to_string(n));
                ++closed;
                return true;
            }
            received[n].append(buffer, static_cast<std::size_t>(got));
        }
    }

    void run() {
        for (;;) {
            std::vector<pollfd> fds{{wake[0], POLLIN, 0}, {listener.fd(), POLLIN, 0}};
            for (const auto& [s, n] : open) fds.push_back({s.fd(), POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents != 0) return;
            std::erase_if(open, [this](const auto& c) { return drain(c.first, c.second); });
            if (fds[1].revents == 0) continue;
            auto s = tovarn::tcp::accept(listener);
            if (!s) continue;
            const std::lock_guard lock(mutex);
            events.push_back("open " + std::to_string(received.size()));
            open.emplace_back(std::move(*s), received.size());
            received.emplace_back();
        }
    }
};

RecordingPrinter::RecordingPrinter() : impl_(std::make_unique<Impl>()) {
    impl_->listener = tovarn::tcp::listen("127.0.0.1:0").value();
    impl_->port = tovarn::tcp::local_port(impl_->listener).value();
    if (::pipe2(impl_->wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    impl_->thread = std::thread([this] { impl_->run(); });
}

RecordingPrinter::~RecordingPrinter() {
    (void)!::write(impl_->wake[1], "x", 1);
    impl_->thread.join();
    ::close(impl_->wake[0]);
    ::close(impl_->wake[1]);
}

std::uint16_t RecordingPrinter::port() const {
    return impl_->port;
}

std::vector<std::string> RecordingPrinter::events() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->events;
}

std::vector<std::string> RecordingPrinter::received() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

bool RecordingPrinter::wait_closed(std::size_t count) const {
    for (int i = 0; i < 1000; ++i) {
        {
            const std::lock_guard lock(impl_->mutex);
            if (impl_->closed >= count) return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

struct DeafPrinter::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::vector<tcp::socket> held;
    std::atomic<std::size_t> accepted = 0;
    std::thread thread;

    void accept() {
        acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
            if (ec) return;
            held.push_back(std::move(socket));
            ++accepted;
            accept();
        });
    }
};

DeafPrinter::DeafPrinter() : impl_(std::make_unique<Impl>()) {
    auto& a = impl_->acceptor;
    a.open(tcp::v4());
    // A small window fills soon, so the writer meets its time-out after little data.
    a.set_option(asio::socket_base::receive_buffer_size(4096));
    a.bind(loopback_any());
    a.listen();
    impl_->accept();
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

DeafPrinter::~DeafPrinter() {
    impl_->io.stop();
    impl_->thread.join();
}

std::string DeafPrinter::address() const {
    return "127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

bool DeafPrinter::wait_accepted(std::size_t count) const {
    for (int i = 0; i < 3000 && impl_->accepted < count; ++i) std::this_thread::sleep_for(10ms);
    return impl_->accepted >= count;
}

StalledPrinter::StalledPrinter() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // A backlog of 0 queues one connection; later connection requests are dropped.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return;
    }
    port_ = ntohs(addr.sin_port);
    filler_ = connect_loopback(port_);
}

StalledPrinter::~StalledPrinter() {
    if (listener_ >= 0) ::close(listener_);
}

std::uint16_t free_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, loopback_any());
    return acceptor.local_endpoint().port();
}

SocatPrinter::SocatPrinter(std::filesystem::path capture) : capture_(std::move(capture)), port_(free_port()) {
    const std::string listen = "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork";
    const std::string file = "OPEN:" + capture_.string() + ",creat,append";
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execlp("socat", "socat", "-u", listen.c_str(), file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Ready once it accepts; the probe connection appends nothing.
    for (int i = 0; i < 500; ++i) {
        if (connect_loopback(port_)) return;
        std::this_thread::sleep_for(10ms);
    }
}

SocatPrinter::~SocatPrinter() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

std::string SocatPrinter::captured(std::size_t at_least) const {
    std::string last;
    int stable = 0;
    for (int i = 0; i < 1000 && stable < 10; ++i) {
        std::ifstream in(capture_, std::ios::binary);
        std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        stable = now.size() >= at_least && now == last ? stable + 1 : 0;
        last = std::move(now);
        std::this_thread::sleep_for(10ms);
    }
    return last;
}

}  // namespace testing_support
