#include "pellico/src/serial_port.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/src/unique_fd.hpp"

namespace pellico::serial_port {
namespace {

std::string system_text(int error) {
    return std::system_category().message(error);
}

// 0 on success, else the errno of the step that failed.
int configure(int fd, std::uint32_t baud) {
    // The lock comes before any setting, so that a second opener never
    // disturbs a port in use. TIOCEXCL alone would let root through.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? EBUSY : errno;
    if (::ioctl(fd, TIOCEXCL) != 0) return errno;

    termios tty{};
    if (::tcgetattr(fd, &tty) != 0) return errno;
    ::cfmakeraw(&tty);
    tty.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tty.c_cflag |= CS8 | CLOCAL | CREAD;
    tty.c_iflag &= ~(IXON | IXOFF | IXANY);
    // Reads are driven by readiness: never wait inside the driver.
    tty.c_cc[VMIN] = 1;
    tty.c_cc[VTIME] = 0;
    // glibc takes the rate as a number (9600) as well as a B constant.
    if (::cfsetspeed(&tty, static_cast<speed_t>(baud)) != 0) return errno;
    if (::tcsetattr(fd, TCSANOW, &tty) != 0) return errno;
    return 0;
}

void end_exclusive_mode(asio::posix::stream_descriptor& port) {
    if (port.is_open()) ::ioctl(port.native_handle(), TIOCNXCL);
}

}  // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) {
    end_exclusive_mode(*this);
    asio::posix::stream_descriptor::operator=(std::move(other));
    return *this;
}

Descriptor::~Descriptor() {
    end_exclusive_mode(*this);
}

base::Result<Descriptor, std::string> open(const asio::any_io_executor& executor, const std::string& path,
                                           std::uint32_t baud) {
    const auto refuse = [&path](int error) {
        return base::fail(fmt::format("open {}: {}", path, system_text(error)));
    };
    base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return refuse(errno);
    if (const int error = configure(fd.get(), baud); error != 0) return refuse(error);
    return Descriptor(executor, fd.release());
}

base::Result<Halves, std::string> open_halves(const asio::any_io_executor& executor, const std::string& path,
                                              std::uint32_t baud) {
    auto port = open(executor, path, baud);
    if (!port) return base::fail(std::move(port).error());
    base::UniqueFd second(::fcntl(port->native_handle(), F_DUPFD_CLOEXEC, 0));
    if (second.get() < 0) return base::fail(fmt::format("open {}: {}", path, system_text(errno)));
    return Halves{std::move(*port), Descriptor(executor, second.release())};
}

std::optional<boost::system::error_code> line_error(Descriptor& port) {
    termios tty{};
    if (::tcgetattr(port.native_handle(), &tty) == 0) return std::nullopt;
    return boost::system::error_code(errno, boost::system::system_category());
}

base::Result<void, std::string> drain(Descriptor& port) {
    while (::tcdrain(port.native_handle()) != 0) {
        if (errno != EINTR) return base::fail(system_text(errno));
    }
    return {};
}

}  // namespace pellico::serial_port
