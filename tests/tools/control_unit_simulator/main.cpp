// A CleanCash control unit on a serial line, for tests and demos without the
// device: it answers the till's frames as scripted (see ControlUnitResponder).
// Nothing it signs is a real registration: its start line and ids say SIMULATOR.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/support/control_unit_responder.hpp"

namespace {

using testing_support::ControlUnitResponder;
using testing_support::ControlUnitScript;

constexpr const char* kUsage =
    "usage: control_unit_simulator DEVICE [--record FILE] [--nak COMMAND=FIELD]... [--silent COMMAND]...\n"
    "                              [--split N] [--delay COMMAND=MS]...\n"
    "  DEVICE            the serial device (a pty of a socat pair will do), opened raw 8N1\n"
    "  --record FILE     append each frame received as one JSON line\n"
    "  --nak CMD=FIELD   answer CMD with NAK FIELD (an empty FIELD: a NAK without fields)\n"
    "  --silent CMD      never answer CMD\n"
    "  --split N         write each answer in N pieces\n"
    "  --delay CMD=MS    answer CMD only after MS milliseconds, as a slow unit would\n";

struct Options {
    std::string device;
    std::string record;
    ControlUnitScript script;
    std::map<std::string, std::chrono::milliseconds, std::less<>> delays;
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--record" && has_value) {
            options.record = argv[++i];
        } else if (arg == "--nak" && has_value) {
            const std::string_view value = argv[++i];
            const auto eq = value.find('=');
            if (eq == std::string_view::npos) return false;
            options.script.rules[std::string(value.substr(0, eq))].nak = std::string(value.substr(eq + 1));
        } else if (arg == "--delay" && has_value) {
            const std::string_view value = argv[++i];
            const auto eq = value.find('=');
            if (eq == std::string_view::npos) return false;
            options.delays[std::string(value.substr(0, eq))] =
                std::chrono::milliseconds(std::atoi(std::string(value.substr(eq + 1)).c_str()));
        } else if (arg == "--silent" && has_value) {
            options.script.rules[argv[++i]].silent = true;
        } else if (arg == "--split" && has_value) {
            const int pieces = std::atoi(argv[++i]);
            if (pieces < 1) return false;
            options.script.pieces = static_cast<std::size_t>(pieces);
        } else if (!arg.starts_with("--") && options.device.empty()) {
            options.device = arg;
        } else {
            return false;
        }
    }
    return !options.device.empty();
}

// Raw 8N1: no echo, no line editing, and a carriage return stays a carriage return.
int open_raw(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        ::cfsetspeed(&tio, B9600);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const int fd = open_raw(options.device);
    if (fd < 0) {
        fmt::print(stderr, "control_unit_simulator: {}: {}\n", options.device, std::strerror(errno));
        return 1;
    }
    std::ofstream record;
    if (!options.record.empty()) {
        record.open(options.record, std::ios::app);
        if (!record) {
            fmt::print(stderr, "control_unit_simulator: {}: cannot be written\n", options.record);
            return 1;
        }
    }
    fmt::print("SIMULATOR control unit on {} - what it signs is no real registration\n", options.device);
    std::fflush(stdout);

    ControlUnitResponder responder(options.script);
    char chunk[1024];
    for (;;) {
        const auto n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the other end of the line is gone
        for (const auto& exchange : responder.feed(std::string_view(chunk, static_cast<std::size_t>(n)))) {
            if (record.is_open()) {
                const nlohmann::json line = {{"command", exchange.request.command},
                                             {"fields", exchange.request.fields}};
                record << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
            }
            if (const auto delay = options.delays.find(exchange.request.command); delay != options.delays.end()) {
                std::this_thread::sleep_for(delay->second);
            }
            for (std::size_t i = 0; i < exchange.reply.messages.size(); ++i) {
                // A pause between pieces, so that the far end reads them apart.
                if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (!write_all(fd, exchange.reply.messages[i])) return 1;
            }
        }
    }
    return 0;
}
