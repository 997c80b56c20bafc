// The printer service handed pictures whose few kilobytes decode to
// hundreds of megabytes, and printouts of kilometres of paper.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/src/base64.hpp"
#include "pellico/src/assets.hpp"
#include "pellico/src/picture_decode.hpp"
#include "pellico/src/print_server.hpp"
#include "tests/pellico/png_files.hpp"
#include "tests/pellico/printer_listeners.hpp"
#include "tests/pellico/router_server.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/stderr_capture.hpp"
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

// A grey PNG of `width` × `height` white dots, compressed row by row so the
// test never holds the dots itself: 4096 × 16384 makes about 64 KB that
// decode to 64 MiB. `extra` more bytes of zeros follow the rows in the same
// compressed stream, which a decoder that trusts the stream rather than the
// header inflates whole: 400 MiB take about 400 KB.
// `colour` is the PNG colour type (0 grey, 6 RGBA), `channels` its bytes a
// dot; a transparent grey (`transparent`) takes a second channel decoded.
std::string white_png(std::uint32_t width, std::uint32_t height, std::uint64_t extra, char colour,
                      int channels, bool transparent = false) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    for (const std::uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>((v >> shift) & 0xFF);
    }
    header += std::string{'\x08', colour} +
              std::string("\x00\x00\x00", 3);  // 8 bits, deflate, no filter, not interlaced
    append_chunk(png, "IHDR", header);
    if (transparent) append_chunk(png, "tRNS", std::string("\x00\x00", 2));  // black is transparent

    z_stream z{};
    deflateInit(&z, 9);
    std::string data;
    unsigned char out[65536];
    const auto compress = [&](const unsigned char* bytes, std::size_t size, int flush) {
        z.next_in = const_cast<unsigned char*>(bytes);
        z.avail_in = static_cast<uInt>(size);
        do {
            z.next_out = out;
            z.avail_out = sizeof out;
            deflate(&z, flush);
            data.append(reinterpret_cast<const char*>(out), sizeof out - z.avail_out);
        } while (z.avail_out == 0);
    };
    std::vector<unsigned char> row(std::size_t{width} * static_cast<std::size_t>(channels) + 1, 0xFF);
    row[0] = 0;  // filter: none
    for (std::uint32_t y = 0; y < height; ++y) compress(row.data(), row.size(), Z_NO_FLUSH);
    const std::vector<unsigned char> zeros(1 << 20, 0);
    for (std::uint64_t left = extra; left > 0; left -= std::min<std::uint64_t>(left, zeros.size()))
        compress(zeros.data(), std::min<std::uint64_t>(left, zeros.size()), Z_NO_FLUSH);
    compress(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    append_chunk(png, "IDAT", data);
    append_chunk(png, "IEND", "");
    return png;
}

std::string grey_png(std::uint32_t width, std::uint32_t height, std::uint64_t extra = 0) {
    return white_png(width, height, extra, 0, 1);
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

// The print server's routes, printing on `printer`, its asset folder in `dir`.
pellico::http_router::Router print_server(const testing_support::RecordingPrinter& printer,
                                          const testing_support::TempDir& dir) {
    pellico::config::Config config;
    config.net_printer = printer.address();
    config.asset_dir = dir.path() / "assets";
    return pellico::http_server::print_server_router(config, std::nullopt);
}

// Four pictures of 4096 × 16384 dots (the largest taken) posted at once: each
// decodes to 64 MiB of grey, which used to be expanded to RGBA, copied whole,
// and decoded all four at once, over 2 GiB together. Now two are decoded at a
// time, each in its own channels and never copied, and the service stays
// well under 1 GiB.
// (Peak resident memory is read rather than an address-space limit set: the
// sanitised build reserves terabytes of address space for its own use.)
// The printer service as a program, printing on `printer`, on a loopback
// port of its own; freed memory goes back at once, so that its peak is the
// service's own.
struct Service {
    explicit Service(const testing_support::RecordingPrinter& printer, const std::string& more = "")
        : port(testing_support::free_port()) {
        const std::string command =
            "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0\" exec " +
            testing_support::shell_quoted(PELLICO_PROGRAM) + " --printer-only --http 127.0.0.1:" +
            std::to_string(port) + " --net-printer " + printer.address() + " " + more + " 2>" +
            testing_support::shell_quoted((dir.path() / "pellico.err").string());
        process.emplace(std::vector<std::string>{"/bin/sh", "-c", command});
        for (int i = 0; i < 1000 && !up; ++i) {
            up = process->started() && static_cast<bool>(testing_support::connect_loopback(port));
            if (!up) std::this_thread::sleep_for(10ms);
        }
    }

    std::uint64_t peak_kib() const { return peak_resident_kib(process->pid()); }

    testing_support::TempDir dir;
    std::uint16_t port;
    std::optional<testing_support::ChildProcess> process;
    bool up = false;
};

TEST(hostile_pellico, FourHugePicturesAtOnceStayUnderAGibibyte) {
    const std::string body = R"({"type":"png","data":")" + base::base64::encode(grey_png(4096, 16384)) + "\"}";
    testing_support::RecordingPrinter printer;
    const Service service(printer);
    ASSERT_TRUE(service.up) << "the printer service did not listen within 10 s";
    const auto port = service.port;

    std::vector<int> statuses(4);
    std::vector<std::thread> clients;
    for (auto& status : statuses) {
        clients.emplace_back([&status, port, &body] { status = post_status(port, "/print", body, 240s); });
    }
    for (auto& client : clients) client.join();
    const auto peak = service.peak_kib();

    EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 200}));
    ASSERT_TRUE(printer.wait_closed(4)) << "four print jobs reached the printer";
    EXPECT_GT(peak, 0u);
    EXPECT_LT(peak, 1024u * 1024u) << "peak resident memory in KiB";
}

// A third picture waits until one of the two being decoded is let go.
TEST(hostile_pellico, AThirdPictureWaitsForOneOfTheTwoDecodingPlaces) {
    const std::string png = grey_png(8, 8);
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

// A small picture whose compressed data goes on for 400 MiB of zeros past its
// rows: it once passed the upload (only its head is read) and was inflated
// whole at every print. Now decoding stops at the last row its header claims,
// so the upload, the picture job and a receipt with the logo all print with
// the service far below what the stream would inflate to.
TEST(hostile_pellico, ADeflateBombIsDecodedOnlyAsFarAsItsDeclaredRows) {
    const std::string bomb = grey_png(64, 32, std::uint64_t{400} << 20);
    ASSERT_LT(bomb.size(), pellico::assets::max_png_bytes) << "the bomb fits an upload";
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(bomb.data()), bomb.size());
    const auto picture = pellico::picture_decode::decode(bytes);
    ASSERT_TRUE(picture) << picture.error().message;
    EXPECT_EQ(picture->width(), 64u);
    EXPECT_EQ(picture->height(), 32u);

    testing_support::RecordingPrinter printer;
    testing_support::TempDir assets;
    const Service service(printer, "--asset-dir " + testing_support::shell_quoted(assets.path().string()));
    ASSERT_TRUE(service.up);
    EXPECT_EQ(post_status(service.port, "/asset/logo", R"({"data":")" + base::base64::encode(bomb) + "\"}", 60s), 200);
    EXPECT_EQ(post_status(service.port, "/print", R"({"type":"png","data":")" + base::base64::encode(bomb) + "\"}",
                          60s),
              200);
    EXPECT_EQ(post_status(service.port, "/print_layout",
                          R"({"receipt_width":"80mm","rows":[{"type":"image","source":"logo","align":"center","width_percent":50}]})", 60s),
              200);
    ASSERT_TRUE(printer.wait_closed(2));
    EXPECT_LT(service.peak_kib(), 256u * 1024u) << "peak resident memory in KiB";
}

// Sizes that no receipt needs are refused by the head alone: at the upload
// (400) and when posted to print (413), before any dot is allocated or the
// printer is opened.
TEST(hostile_pellico, DeclaredSizesBeyondTheBoundAreRefusedAtUploadAndAtPrint) {
    testing_support::TempDir dir;
    testing_support::RecordingPrinter printer;
    const pellico_test::RouterServer server(print_server(printer, dir));
    const auto upload = [](const std::string& png) {
        return nlohmann::json{{"data", base::base64::encode(png)}}.dump();
    };
    const auto print = [](const std::string& png) {
        return nlohmann::json{{"type", "png"}, {"data", base::base64::encode(png)}}.dump();
    };
    const std::string bytes_beyond = " is too large (268435456 bytes decoded, at most 67108864)";
    const struct {
        std::uint32_t width, height;
        char colour;  // 6 RGBA, 0 grey
        int upload, print;
        std::string told;
    } cases[] = {
        {4097, 8, 6, 400, 413, "picture of 4097x8 dots is too large"},
        {8, 16385, 6, 400, 413, "picture of 8x16385 dots is too large"},
        {65535, 65535, 6, 400, 413, "picture of 65535x65535 dots is too large"},
        {8192, 8192, 6, 400, 413, "picture of 8192x8192 dots is too large"},
        // Within the dots, but four bytes a dot decoded.
        {4096, 16384, 6, 400, 413, "picture of 4096x16384 dots in 4 channels" + bytes_beyond},
        // Taken by their heads; their missing dots make them undecodable.
        {4096, 16384, 0, 200, 500, ""},
        {4096, 4096, 6, 200, 500, ""},
    };
    for (const auto& c : cases) {
        const auto head = pellico_test::png_header(c.width, c.height, c.colour);
        const auto stored = server.post("/asset/logo", upload(head));
        EXPECT_EQ(stored.status, c.upload) << c.width << "x" << c.height;
        const auto printed = server.post("/print", print(head));
        EXPECT_EQ(printed.status, c.print) << c.width << "x" << c.height;
        if (c.upload == 400) {
            EXPECT_EQ(nlohmann::json::parse(stored.body)["message"], c.told);
            EXPECT_EQ(nlohmann::json::parse(printed.body)["message"], "decode image: " + c.told);
        }
    }
    EXPECT_TRUE(printer.events().empty()) << "the printer was opened";
}

// A layout of 15,000 logo rows once sent 650 MB to the printer. A printout
// is at most 100,000 dot rows (about 12 m of paper); a longer one is refused
// with 413 before the printer is opened.
TEST(hostile_pellico, ALayoutOfTooManyDotRowsIsRefusedBeforeThePrinterIsOpened) {
    testing_support::TempDir dir;
    dir.write("assets/logo.png", pellico_test::black_png(8, 8));
    testing_support::RecordingPrinter printer;
    const pellico_test::RouterServer server(print_server(printer, dir));
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < 15000; ++i) {
        rows.push_back({{"type", "image"}, {"source", "logo"}, {"align", "center"}, {"width_percent", 100}});
    }
    testing_support::StderrCapture log;
    const auto layout = [&rows] { return nlohmann::json{{"receipt_width", "80mm"}, {"rows", rows}}.dump(); };
    const auto answer = server.post("/print_layout", layout());
    EXPECT_EQ(answer.status, 413);
    // Each logo is 560 dots wide and so 560 high, plus the margins.
    const std::string told = "the printout is 8400016 dot rows long; at most 100000 are printed";
    EXPECT_EQ(answer.body, nlohmann::ordered_json({{"success", false}, {"message", told}}).dump());
    EXPECT_NE(log.text().find("[PrintLayout] error: " + told), std::string::npos) << log.text();
    EXPECT_TRUE(printer.events().empty()) << "the printer was opened";

    rows.erase(rows.begin() + 3, rows.end());
    EXPECT_EQ(server.post("/print_layout", layout()).status, 200);
    EXPECT_TRUE(printer.wait_closed(1));
}

// A PNG of 261 KB within the dots a picture may have once decoded to 268 MB:
// 4096 x 16384 dots of RGBA. Now a picture's decoded bytes are bounded as
// well as its dots, read from its header before anything is decoded; a
// transparency chunk that adds a channel after the header is counted before
// the dots are allocated.
TEST(hostile_pellico, APictureWhoseDotsDecodeToTooManyBytesIsRefusedBeforeDecoding) {
    const std::string beyond = " is too large (268435456 bytes decoded, at most 67108864)";
    const struct {
        const char* what;
        std::string png;
        std::string told;  // empty: decoded
    } cases[] = {
        {"RGBA", white_png(4096, 16384, 0, 6, 4), "picture of 4096x16384 dots in 4 channels" + beyond},
        {"grey with transparency", white_png(4096, 16384 / 2 + 1, 0, 0, 1, true),
         "picture of 4096x8193 dots in 2 channels is too large (67117056 bytes decoded, at most 67108864)"},
        {"RGBA of 4096 x 4096", white_png(4096, 4096, 0, 6, 4), ""},
        {"grey with transparency of 4096 x 8192", white_png(4096, 8192, 0, 0, 1, true), ""},
    };
    for (const auto& c : cases) {
        ASSERT_LT(c.png.size(), pellico::assets::max_png_bytes) << c.what;
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(c.png.data()), c.png.size());
        const auto picture = pellico::picture_decode::decode(bytes);
        if (c.told.empty()) {
            EXPECT_TRUE(picture) << c.what << ": " << picture.error().message;
        } else {
            ASSERT_FALSE(picture) << c.what << " was decoded";
            EXPECT_EQ(picture.error().message, c.told) << c.what;
        }
    }

    // At the service: refused at print and at upload, the printer untouched.
    testing_support::TempDir dir;
    testing_support::RecordingPrinter printer;
    const pellico_test::RouterServer server(print_server(printer, dir));
    const std::string data = base::base64::encode(cases[0].png);
    const auto printed = server.post("/print", nlohmann::json{{"type", "png"}, {"data", data}}.dump());
    EXPECT_EQ(printed.status, 413);
    EXPECT_EQ(nlohmann::json::parse(printed.body)["message"], "decode image: " + cases[0].told);
    EXPECT_EQ(server.post("/asset/logo", nlohmann::json{{"data", data}}.dump()).status, 400);
    // Put in the asset folder by other means, it prints as a placeholder.
    dir.write("assets/logo.png", cases[0].png);
    testing_support::StderrCapture log;
    EXPECT_EQ(
        server
            .post(
                "/print_layout",
                R"({"receipt_width":"80mm","rows":[{"type":"image","source":"logo","align":"center","width_percent":50}]})")
            .status,
        200);
    EXPECT_NE(log.text().find("kunde inte avkoda"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find(cases[0].told), std::string::npos) << log.text();
}

// 32 layouts of many QR codes each, every one laid out (encoded) before
// the printout was found too long, once kept a small print waiting a
// minute. A printout's length is now counted from the texts, the pictures'
// headers and the codes' lengths before any picture is decoded or code
// encoded: a picture at the end of such a layout that would not decode is
// never tried, and the refusal names the length all the same.
TEST(hostile_pellico, ALayoutTooLongIsRefusedBeforeAnyPictureIsDecodedOrCodeEncoded) {
    testing_support::TempDir dir;
    dir.write("assets/broken.png", pellico_test::png_header(8, 8));  // a head, and no dots
    testing_support::RecordingPrinter printer;
    const pellico_test::RouterServer server(print_server(printer, dir));
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < 2000; ++i) {
        // 90 bytes: version 6 (41 modules and the quiet zone, 49), 11 dots a
        // module across 560 dots, 539 rows each.
        rows.push_back(
            {{"type", "qr"},
             {"data", "https://kvitto.example/" + std::to_string(1000000 + i) + std::string(60, 'x')},
             {"align", "center"},
             {"width_percent", 100}});
    }
    // Its head says 8 x 8: 56 rows at 10 % of 560 dots.
    rows.push_back({{"type", "image"}, {"source", "broken"}, {"align", "center"}, {"width_percent", 10}});
    const auto layout = [&rows] { return nlohmann::json{{"receipt_width", "80mm"}, {"rows", rows}}.dump(); };

    testing_support::StderrCapture log;
    const auto answer = server.post("/print_layout", layout());
    EXPECT_EQ(answer.status, 413);
    EXPECT_EQ(nlohmann::json::parse(answer.body)["message"],
              "the printout is 1078072 dot rows long; at most 100000 are printed");
    EXPECT_EQ(log.text().find("kunde inte avkoda"), std::string::npos)
        << "a picture was decoded: " << log.text();
    EXPECT_TRUE(printer.events().empty()) << "the printer was opened";

    // Short enough, the same codes and picture print (the picture a placeholder).
    rows.erase(rows.begin() + 2, rows.end() - 1);
    EXPECT_EQ(server.post("/print_layout", layout()).status, 200);
    EXPECT_NE(log.text().find("kunde inte avkoda"), std::string::npos) << log.text();
    EXPECT_TRUE(printer.wait_closed(1));
}

}  // namespace
