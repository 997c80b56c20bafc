// Any bytes a browser or scanner sends to the till's HTTP port, served as one
// connection with the till thread gone: the server answers or closes without
// a fault. Its files are served from empty folders made for the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "base/src/channel.hpp"
#include "src/bin/morvane/http.hpp"

namespace {

const std::filesystem::path& scratch() {
    static const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("http_fuzz." + std::to_string(::getpid()));
    static const int made = [] {
        std::filesystem::create_directories(dir / "web_client");
        std::filesystem::create_directories(dir / "config");
        return std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
    }();
    (void)made;
    return dir;
}

const morvane::http::HttpContext& context() {
    static const morvane::http::HttpContext served = [] {
        auto [sender, receiver] = base::channel::make<morvane::TillCommand>();
        return morvane::http::HttpContext{.web_client_dir = scratch() / "web_client",
                                          .config_dir = scratch() / "config",
                                          .till = sender,
                                          .server_info = "{}",
                                          .canceller = nullptr,
                                          .keymap = {},
                                          .timeout = std::chrono::milliseconds(200)};
    }();
    return served;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    // The browser's side writes the request and then reads whatever comes back,
    // so that a long answer never waits on a full socket buffer.
    std::thread browser([browser = ends[1], data, size] {
        for (std::size_t done = 0; done < size;) {
            const auto n = ::send(browser, data + done, size - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::shutdown(browser, SHUT_WR);
        char sink[8192];
        while (::recv(browser, sink, sizeof sink, 0) > 0) {
        }
        ::close(browser);
    });
    morvane::http::handle_http_client(tovarn::tcp::Socket(ends[0]), context());
    browser.join();
    return 0;
}
