// The printer service handed pictures whose few kilobytes decode to
// hundreds of megabytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/src/base64.hpp"
#include "pellico/src/picture_decode.hpp"
#include "tests/pellico/printer_listeners.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

void append_chunk(std::string& png, const char* type, const std::string& data) {
    const auto be32 = [&png](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>((v >> shift) & 0xFF);
    };
    be32(static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    png += typed;
    be32(static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// A grey PNG of `side` × `side` white dots, compressed row by row so the test
// never holds the dots itself: 8192 makes about 64 KB that decode to 64 MiB.
std::string grey_png(std::uint32_t side) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    for (const std::uint32_t v : {side, side}) {
        for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>((v >> shift) & 0xFF);
    }
    header += std::string("\x08\x00\x00\x00\x00", 5);  // 8 bits, grey, deflate, no filter, not interlaced
    append_chunk(png, "IHDR", header);

    z_stream z{};
    deflateInit(&z, 9);
    std::vector<unsigned char> row(side + 1, 0xFF);
    row[0] = 0;  // filter: none
    std::string data;
    unsigned char out[65536];
    for (std::uint32_t y = 0; y < side; ++y) {
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == side ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = out;
            z.avail_out = sizeof out;
            deflate(&z, flush);
            data.append(reinterpret_cast<const char*>(out), sizeof out - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    append_chunk(png, "IDAT", data);
    append_chunk(png, "IEND", "");
    return png;
}

// The status of a POST, waited for at most `limit`; 0 when none came.
int post_status(std::uint16_t port, const std::string& path, const std::string& body,
                std::chrono::seconds limit) {
    auto socket = testing_support::connect_loopback(port);
    if (!socket) return 0;
    testing_support::send_all(socket.fd(), "POST " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                                               "Content-Length: " + std::to_string(body.size()) +
                                               "\r\n\r\n" + body);
    // The jobs share one printer and two decoding places, so on a loaded
    // machine the last answer comes well after read_to_end's usual 30 s.
    const auto answer = testing_support::read_to_end(socket.fd(), limit);
    return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

// The most memory the process has held, in KiB (VmHWM).
std::uint64_t peak_resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
    }
    return 0;
}

// Four pictures of 8192 × 8192 dots posted at once: each decodes to 64 MiB
// of grey, which used to be expanded to RGBA, copied whole, and decoded all
// four at once, over 2 GiB together. Now two are decoded at a time, each in
// its own channels and never copied, and the service stays well under 1 GiB.
// (Peak resident memory is read rather than an address-space limit set: the
// sanitised build reserves terabytes of address space for its own use.)
TEST(hostile_pellico, FourHugePicturesAtOnceStayUnderAGibibyte) {
    const std::string body = R"({"type":"png","data":")" + base::base64::encode(grey_png(8192)) + "\"}";
    testing_support::TempDir dir;
    testing_support::RecordingPrinter printer;
    const auto port = testing_support::free_port();
    const auto log = dir.path() / "pellico.err";
    // Freed memory goes back at once, so the peak is the service's own.
    const std::string command =
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0\" exec " +
        testing_support::shell_quoted(PELLICO_PROGRAM) + " --printer-only --http 127.0.0.1:" +
        std::to_string(port) + " --net-printer " + printer.address() + " 2>" +
        testing_support::shell_quoted(log.string());
    testing_support::ChildProcess service({"/bin/sh", "-c", command});
    ASSERT_TRUE(service.started());
    bool up = false;
    for (int i = 0; i < 1000 && !up; ++i) {
        up = static_cast<bool>(testing_support::connect_loopback(port));
        if (!up) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(up) << "the printer service did not listen within 10 s";

    std::vector<int> statuses(4);
    std::vector<std::thread> clients;
    for (auto& status : statuses) {
        clients.emplace_back([&status, port, &body] { status = post_status(port, "/print", body, 240s); });
    }
    for (auto& client : clients) client.join();
    const auto peak = peak_resident_kib(service.pid());

    EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 200}));
    ASSERT_TRUE(printer.wait_closed(4)) << "four print jobs reached the printer";
    EXPECT_GT(peak, 0u);
    EXPECT_LT(peak, 1024u * 1024u) << "peak resident memory in KiB";
}

// A third picture waits until one of the two being decoded is let go.
TEST(hostile_pellico, AThirdPictureWaitsForOneOfTheTwoDecodingPlaces) {
    const std::string png = grey_png(8);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
    auto first = pellico::picture_decode::decode(bytes);
    auto second = pellico::picture_decode::decode(bytes);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->view().channels, 1);

    std::atomic<bool> decoded{false};
    std::thread third([&] {
        const auto picture = pellico::picture_decode::decode(bytes);
        decoded = static_cast<bool>(picture);
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(decoded) << "a third picture was decoded while two were held";
    first = base::fail(base::Error{"let go"});
    third.join();
    EXPECT_TRUE(decoded);
}

}  // namespace
