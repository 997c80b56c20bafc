#include "pellico/src/runtime.hpp"

#include <algorithm>
#include <cassert>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "base/src/quoted.hpp"

namespace pellico::runtime {
namespace {

// Printer jobs block for seconds at most (transport time-outs), and few run at once.
constexpr unsigned blocking_threads = 16;

// Lets a coroutine find the blocking pool from its own executor.
class BlockingPoolService : public asio::execution_context::service {
  public:
    static asio::execution_context::id id;

    explicit BlockingPoolService(asio::execution_context& context) : service(context) {}
    void shutdown() override {}

    asio::thread_pool* pool = nullptr;
};

asio::execution_context::id BlockingPoolService::id;

std::string diagnostic(const std::system_error& error) {
    return fmt::format("system error {{ kind: {}, code: {}, message: {} }}", error.code().category().name(),
                       error.code().value(), base::quoted(error.code().message()));
}

}  // namespace

struct Runtime::Impl {
    // Held by pointer so that shutdown can destroy them: only that drops the
    // tasks still waiting in them (and runs their destructors).
    std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>();
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io->get_executor()};
    std::unique_ptr<asio::thread_pool> pool = std::make_unique<asio::thread_pool>(blocking_threads);
    std::vector<std::thread> threads;

    ~Impl() { shutdown(); }

    void shutdown() {
        if (!io) return;
        work.reset();
        io->stop();
        for (auto& thread : threads) thread.join();
        threads.clear();
        // A job already running (bytes half way to a printer) ends on its own;
        // those not yet begun are dropped.
        pool->stop();
        pool->join();
        pool.reset();
        io.reset();
    }
};

Runtime::Runtime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Runtime::~Runtime() = default;

base::Result<std::unique_ptr<Runtime>, std::string> Runtime::start() {
    try {
        auto impl = std::make_unique<Impl>();
        asio::use_service<BlockingPoolService>(*impl->io).pool = impl->pool.get();
        const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < workers; ++i) {
            impl->threads.emplace_back([&io = *impl->io] { io.run(); });
        }
        return std::unique_ptr<Runtime>(new Runtime(std::move(impl)));
    } catch (const std::system_error& error) {
        return base::fail(diagnostic(error));
    }
}

asio::any_io_executor Runtime::executor() {
    assert(impl_->io && "the runtime was shut down");
    return impl_->io->get_executor();
}

ServiceResult Runtime::block_on(asio::awaitable<ServiceResult> mode) {
    assert(impl_->io && "the runtime was shut down");
    auto done = asio::co_spawn(*impl_->io, std::move(mode), asio::use_future);
    try {
        return done.get();
    } catch (const std::exception& error) {
        return base::fail(fmt::format("run mode failed: {}", error.what()));
    }
}

void Runtime::shutdown() {
    impl_->shutdown();
}

asio::thread_pool& blocking_pool(const asio::any_io_executor& executor) {
    auto& context = asio::query(executor, asio::execution::context);
    asio::thread_pool* pool = asio::has_service<BlockingPoolService>(context)
                                  ? asio::use_service<BlockingPoolService>(context).pool
                                  : nullptr;
    if (pool == nullptr) throw std::logic_error("this executor belongs to no runtime with a blocking pool");
    return *pool;
}

}  // namespace pellico::runtime
