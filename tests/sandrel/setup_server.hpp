#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "src/bin/sandrel/connection.hpp"
#include "src/data_paths.hpp"
#include "src/http_accept.hpp"
#include "src/tcp.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/temp_dir.hpp"

namespace testing_support {

// The setup program's connection handling on 127.0.0.1 over a data
// directory of its own (no discovery, no announcement).
class SetupServer {
  public:
    SetupServer()
        : paths_(tovarn::data_paths::DataPaths::from_data_dir(dir_.path())),
          listener_(tovarn::tcp::listen("127.0.0.1:0").value()),
          port_(tovarn::tcp::local_port(listener_).value()),
          loop_([this](std::stop_token stop) {
              tovarn::http_util::accept_loop(
                  listener_, {.total = 64},
                  [this](const tovarn::tcp::Socket& connection, const std::function<void()>& head_read) {
                      sandrel::handle_connection(connection, paths_, head_read);
                  },
                  {}, stop);
          }) {
        // The program's start-up leaves the config folder behind with the till key.
        std::filesystem::create_directories(paths_.till_key_path.parent_path());
    }

    const tovarn::data_paths::DataPaths& paths() const { return paths_; }
    const TempDir& dir() const { return dir_; }
    std::uint16_t port() const { return port_; }

    // "{code} {body}" of the answer; `head` gets the status line.
    std::string ask(std::string_view method, std::string_view target, std::string_view body = {},
                    std::string* head = nullptr) const {
        const std::string request =
            fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {}\r\n\r\n{}", method, target,
                        body.size(), body);
        const std::string raw = testing_support::exchange(port_, request);
        const auto head_end = raw.find("\r\n\r\n");
        if (head_end == std::string::npos || raw.size() < 12) return "<no answer: " + raw + ">";
        if (head != nullptr) *head = raw.substr(0, raw.find("\r\n"));
        return raw.substr(9, 3) + " " + raw.substr(head_end + 4);
    }

  private:
    TempDir dir_;
    tovarn::data_paths::DataPaths paths_;
    tovarn::tcp::Socket listener_;
    std::uint16_t port_;
    std::jthread loop_;
};

}  // namespace testing_support
