#pragma once

#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace pellico_test {

namespace asio = boost::asio;

// A multi-threaded io_context like the service's runtime, for tests that
// drive coroutines from a plain test thread. Tasks still pending when it
// goes are dropped at their suspension point.
class AsyncRunner {
  public:
    explicit AsyncRunner(unsigned threads = 4) {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    AsyncRunner(const AsyncRunner&) = delete;
    AsyncRunner& operator=(const AsyncRunner&) = delete;
    ~AsyncRunner() {
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }

    asio::any_io_executor executor() { return io_.get_executor(); }

    // Runs `task` on the context and waits for its result.
    template <typename T>
    T run(asio::awaitable<T> task) {
        return asio::co_spawn(io_, std::move(task), asio::use_future).get();
    }

    template <typename T>
    void spawn(asio::awaitable<T> task) {
        asio::co_spawn(io_, std::move(task), asio::detached);
    }

  private:
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
    std::vector<std::thread> threads_;
};

}  // namespace pellico_test
