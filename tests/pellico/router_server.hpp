#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "pellico/src/http_listener.hpp"
#include "pellico/src/http_router.hpp"
#include "pellico/src/runtime.hpp"
#include "tests/pellico/printer_listeners.hpp"
#include "tests/support/loopback.hpp"

// A router of the printer service on a loopback port of its own, on a real
// runtime, asked by raw HTTP/1.1 requests.
namespace pellico_test {

struct Answer {
    int status = 0;
    std::string head;
    std::string body;
};

inline Answer parse_answer(const std::string& raw) {
    Answer answer;
    const auto end = raw.find("\r\n\r\n");
    answer.head = raw.substr(0, end);
    if (end != std::string::npos) answer.body = raw.substr(end + 4);
    if (raw.size() > 12) answer.status = std::stoi(raw.substr(9, 3));
    return answer;
}

class RouterServer {
  public:
    explicit RouterServer(pellico::http_router::Router router)
        : runtime_(std::move(pellico::runtime::Runtime::start()).value()) {
        port_ = testing_support::free_port();
        auto acceptor =
            pellico::http_listener::bind(runtime_->executor(), "127.0.0.1:" + std::to_string(port_));
        EXPECT_TRUE(acceptor) << acceptor.error();
        auto shared = std::make_shared<const pellico::http_router::Router>(std::move(router));
        boost::asio::co_spawn(runtime_->executor(), pellico::http_listener::serve(std::move(*acceptor), shared),
                              boost::asio::detached);
    }

    Answer request(const std::string& method, const std::string& path, const std::string& body = {},
                   const std::string& headers = {}) const {
        const auto raw = method + " " + path + " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n" + headers +
                         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return parse_answer(testing_support::exchange(port_, raw));
    }
    Answer post(const std::string& path, const std::string& body = {}, const std::string& headers = {}) const {
        return request("POST", path, body, headers);
    }
    std::uint16_t port() const { return port_; }

  private:
    std::unique_ptr<pellico::runtime::Runtime> runtime_;
    std::uint16_t port_ = 0;
};

}  // namespace pellico_test
