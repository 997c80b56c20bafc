#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "base/src/result.hpp"

// The one way this service opens a serial port: raw 8N1 at a given baud rate,
// no flow control, non-blocking, for exclusive use, as Asio descriptors.
namespace pellico::serial_port {

namespace asio = boost::asio;

// One descriptor of an open port. Closing it also ends the port's exclusive
// mode: a pseudo-terminal keeps that mode after the last close while its other
// side is open, which would refuse our own reopen. (The lock still guards
// the port while the other half is open.)
class Descriptor : public asio::posix::stream_descriptor {
  public:
    using asio::posix::stream_descriptor::basic_stream_descriptor;
    Descriptor(Descriptor&&) = default;
    Descriptor& operator=(Descriptor&& other);
    ~Descriptor();
};

// A port held as two descriptors of one open file: reading and writing can
// each be awaited on its own. The port stays open, and locked, until both are gone.
struct Halves {
    Descriptor reader;
    Descriptor writer;
};

// Opens `path` at `baud` for exclusive use: a second open, from this process
// or another, also as root, fails while this one is held. The modem-control
// lines are left as they are. Failure: "open {path}: {system text}".
base::Result<Descriptor, std::string> open(const asio::any_io_executor& executor, const std::string& path,
                                           std::uint32_t baud);

// `open`, split into halves.
base::Result<Halves, std::string> open_halves(const asio::any_io_executor& executor, const std::string& path,
                                              std::uint32_t baud);

// The error of a port that can no longer be used, such as one whose device
// was unplugged (its reads then end as if at end of input); nothing for a
// working port.
std::optional<boost::system::error_code> line_error(Descriptor& port);

// Blocks until every byte written to the port has left it; run it off the
// runtime's threads. Failure: the system text.
base::Result<void, std::string> drain(Descriptor& port);

}  // namespace pellico::serial_port
