// A CleanCash control unit on a serial line, for tests and demos without the
// device: it answers the till's frames as scripted (see ControlUnitResponder).
// Nothing it signs is a real registration: its start line and ids say SIMULATOR.

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/file_io.hpp"
#include "base/src/unique_fd.hpp"
#include "tests/support/control_unit_responder.hpp"

namespace {

using testing_support::ControlUnitResponder;
using testing_support::ControlUnitScript;

constexpr const char* kUsage =
    "usage: control_unit_simulator DEVICE [--record FILE] [--signed FILE] [--nak COMMAND=FIELD]...\n"
    "                              [--silent COMMAND]... [--split N] [--hold COMMAND=FILE]\n"
    "  DEVICE            the serial device (a pty of a socat pair will do), opened raw 8N1\n"
    "  --record FILE     append each frame received as one JSON line\n"
    "  --signed FILE     append each receipt signed as one JSON line (receipt_number, total,\n"
    "                    control_code), on the disk before the signature is sent\n"
    "  --nak CMD=FIELD   answer CMD with NAK FIELD (an empty FIELD: a NAK without fields)\n"
    "  --silent CMD      never answer CMD\n"
    "  --silent-once CMD leave the first CMD unanswered (the unit acts on it), answer the rest\n"
    "  --split N         write each answer in N pieces\n"
    "  --hold CMD=FILE   while FILE exists, act on CMD at once (a receipt is signed and recorded) but keep its\n"
    "                    answer, and every answer after it, until FILE is removed\n";

struct Options {
    std::string device;
    std::string record;
    std::string signed_receipts;
    std::string count;
    std::map<std::string, std::string, std::less<>> holds;  // command -> the file that holds its answer
    ControlUnitScript script;
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--record" && has_value) {
            options.record = argv[++i];
        } else if (arg == "--signed" && has_value) {
            options.signed_receipts = argv[++i];
        } else if (arg == "--count" && has_value) {
            options.count = argv[++i];
        } else if (arg == "--nak" && has_value) {
            const std::string_view value = argv[++i];
            const auto eq = value.find('=');
            if (eq == std::string_view::npos) return false;
            options.script.rules[std::string(value.substr(0, eq))].nak = std::string(value.substr(eq + 1));
        } else if (arg == "--silent" && has_value) {
            options.script.rules[argv[++i]].silent = true;
        } else if (arg == "--silent-once" && has_value) {
            auto& rule = options.script.rules[argv[++i]];
            rule.silent = true;
            rule.times = 1;
        } else if (arg == "--hold" && has_value) {
            const std::string_view value = argv[++i];
            const auto eq = value.find('=');
            if (eq == std::string_view::npos || eq == 0 || eq + 1 == value.size()) return false;
            options.holds[std::string(value.substr(0, eq))] = std::string(value.substr(eq + 1));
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

// Appends the receipt's line and waits until the disk holds it: whoever
// compares the till's records with this one finds every receipt the unit
// signed, even one whose answer the till never read.
bool keep_signed(int fd, const testing_support::SignedReceipt& receipt) {
    const nlohmann::json line = {{"receipt_number", receipt.fields.at(1)},
                                 {"total", receipt.fields.at(6)},
                                 {"control_code", receipt.control_code}};
    return write_all(fd, line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n") &&
           ::fdatasync(fd) == 0;
}

// The count a former run left in `path` (0 when there is no file yet).
std::optional<std::size_t> read_count(const std::string& path) {
    auto text = base::read_file(path);
    if (!text) return text.error().not_found ? std::optional<std::size_t>(0) : std::nullopt;
    std::size_t count = 0;
    const auto* end = text->data() + text->size();
    const auto [rest, error] = std::from_chars(text->data(), end, count);
    if (error != std::errc() || rest == text->data() || (rest != end && std::string_view(rest, end) != "\n")) {
        return std::nullopt;
    }
    return count;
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
    if (!options.count.empty()) {
        const auto count = read_count(options.count);
        if (!count) {
            fmt::print(stderr, "control_unit_simulator: {}: no count of signed receipts\n", options.count);
            return 1;
        }
        options.script.signed_before = *count;
    }
    std::ofstream record;
    if (!options.record.empty()) {
        record.open(options.record, std::ios::app);
        if (!record) {
            fmt::print(stderr, "control_unit_simulator: {}: cannot be written\n", options.record);
            return 1;
        }
    }
    base::UniqueFd signed_receipts;
    if (!options.signed_receipts.empty()) {
        signed_receipts = base::UniqueFd(
            ::open(options.signed_receipts.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
        if (signed_receipts.get() < 0) {
            fmt::print(stderr, "control_unit_simulator: {}: cannot be written\n", options.signed_receipts);
            return 1;
        }
    }
    fmt::print("SIMULATOR control unit on {} - what it signs is no real registration\n", options.device);
    std::fflush(stdout);

    ControlUnitResponder responder(options.script);
    // Answers kept while a hold file exists, in the order they were made.
    std::string holding;
    std::vector<std::string> held;
    const auto release_when_let_go = [&] {
        if (holding.empty() || std::filesystem::exists(holding)) return true;
        holding.clear();
        for (const auto& bytes : std::exchange(held, {}))
            if (!write_all(fd, bytes)) return false;
        return true;
    };
    char chunk[1024];
    for (;;) {
        // While an answer is held, the line is watched and the file looked at in turn.
        pollfd line{fd, POLLIN, 0};
        const int ready = ::poll(&line, 1, holding.empty() ? -1 : 50);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (!release_when_let_go()) return 1;
        if (ready == 0) continue;
        const auto n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the other end of the line is gone
        const std::size_t signed_before = responder.signed_receipts();
        for (const auto& exchange : responder.feed(std::string_view(chunk, static_cast<std::size_t>(n)))) {
            if (record.is_open()) {
                const nlohmann::json line = {{"command", exchange.request.command},
                                             {"fields", exchange.request.fields}};
                record << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
            }
            if (exchange.signed_receipt && signed_receipts.get() >= 0 &&
                !keep_signed(signed_receipts.get(), *exchange.signed_receipt)) {
                fmt::print(stderr, "control_unit_simulator: {}: {}\n", options.signed_receipts, std::strerror(errno));
                return 1;
            }
            if (holding.empty()) {
                const auto hold = options.holds.find(exchange.request.command);
                if (hold != options.holds.end() && std::filesystem::exists(hold->second)) holding = hold->second;
            }
            for (std::size_t i = 0; i < exchange.reply.messages.size(); ++i) {
                if (!holding.empty()) {
                    held.push_back(exchange.reply.messages[i]);
                    continue;
                }
                // A pause between pieces, so that the far end reads them apart.
                if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (!write_all(fd, exchange.reply.messages[i])) return 1;
            }
        }
        // Kept before the next frame is read: a unit stopped now starts again where it was.
        if (!options.count.empty() && responder.signed_receipts() != signed_before) {
            if (auto kept = base::write_file_atomic(options.count, fmt::format("{}\n", responder.signed_receipts()));
                !kept) {
                fmt::print(stderr, "control_unit_simulator: {}\n", kept.error().message);
                return 1;
            }
        }
    }
    return 0;
}
