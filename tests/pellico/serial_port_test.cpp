#include "pellico/src/serial_port.hpp"

#include <gtest/gtest.h>

#include <string>

#include <termios.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "tests/support/pty_pair.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
using testing_support::FarEnd;
using testing_support::PtyPair;
using testing_support::TempDir;

class serial_port : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(line.plug()); }

    std::string device() const { return line.device().string(); }

    TempDir dir;
    PtyPair line{dir.path() / "dev", dir.path() / "far"};
    asio::io_context io;
};

TEST_F(serial_port, OpensRaw8N1WithoutFlowControlAtTheBaudRate) {
    auto port = pellico::serial_port::open(io.get_executor(), device(), 38400);
    ASSERT_TRUE(port) << port.error();
    termios tty{};
    ASSERT_EQ(::tcgetattr(port->native_handle(), &tty), 0);
    EXPECT_EQ(tty.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tty.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tty.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(tty.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(tty.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tty.c_oflag & OPOST, 0u);
    EXPECT_EQ(::cfgetispeed(&tty), static_cast<speed_t>(B38400));
    EXPECT_EQ(::cfgetospeed(&tty), static_cast<speed_t>(B38400));
}

TEST_F(serial_port, RefusesWhatCannotBeOpened) {
    struct Case {
        std::string path;
        std::uint32_t baud;
        std::string error;
    };
    const Case cases[] = {
        {(dir.path() / "none").string(), 9600,
         "open " + (dir.path() / "none").string() + ": No such file or directory"},
        {device(), 12345, "open " + device() + ": Invalid argument"},
        {dir.path().string(), 9600, "open " + dir.path().string() + ": Is a directory"},
    };
    for (const auto& c : cases) {
        auto port = pellico::serial_port::open(io.get_executor(), c.path, c.baud);
        ASSERT_FALSE(port) << c.path;
        EXPECT_EQ(port.error(), c.error);
    }
}

// The lock holds also against root, whom exclusive mode lets through.
TEST_F(serial_port, HeldPortRefusesASecondOpenUntilBothHalvesAreClosed) {
    const std::string busy = "open " + device() + ": Device or resource busy";
    {
        auto held = pellico::serial_port::open_halves(io.get_executor(), device(), 9600);
        ASSERT_TRUE(held) << held.error();
        auto second = pellico::serial_port::open(io.get_executor(), device(), 9600);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), busy);

        held->reader.close();
        auto while_writer_open = pellico::serial_port::open(io.get_executor(), device(), 9600);
        ASSERT_FALSE(while_writer_open);
        EXPECT_EQ(while_writer_open.error(), busy);
    }
    auto reopened = pellico::serial_port::open(io.get_executor(), device(), 9600);
    EXPECT_TRUE(reopened) << reopened.error();
}

TEST_F(serial_port, HalvesCarryBytesBothWaysAndDrainWaitsForTheWriter) {
    auto port = pellico::serial_port::open_halves(io.get_executor(), device(), 115200);
    ASSERT_TRUE(port) << port.error();
    FarEnd far(line.far());
    ASSERT_TRUE(far.is_open());

    const std::string out(1000, 'x');  // within the line's buffers: the far end reads only afterwards
    asio::write(port->writer, asio::buffer(out));
    const auto drained = pellico::serial_port::drain(port->writer);
    EXPECT_TRUE(drained) << drained.error();
    EXPECT_EQ(far.read(out.size()), out);

    far.write("ping");
    std::string in(4, '\0');
    asio::read(port->reader, asio::buffer(in));
    EXPECT_EQ(in, "ping");
}

TEST_F(serial_port, AnUnpluggedLineReportsItsError) {
    auto port = pellico::serial_port::open(io.get_executor(), device(), 9600);
    ASSERT_TRUE(port) << port.error();
    EXPECT_EQ(pellico::serial_port::line_error(*port), std::nullopt);
    line.unplug();
    const auto error = pellico::serial_port::line_error(*port);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "Input/output error");
}

}  // namespace
