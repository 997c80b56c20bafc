#pragma once

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "base/src/result.hpp"
#include "pellico/src/task.hpp"

namespace boost::asio {
class thread_pool;
}

// The one asynchronous runtime of the printer service: an io_context on as
// many threads as the machine has cores, and a pool of threads for the
// blocking work (printer input and output) that must not stall them.
namespace pellico::runtime {

class Runtime {
  public:
    // The error is the system error in its diagnostic form.
    static base::Result<std::unique_ptr<Runtime>, std::string> start();
    ~Runtime();

    asio::any_io_executor executor();

    // Drives `mode` to completion from the calling thread, which must not be one of the runtime's.
    ServiceResult block_on(asio::awaitable<ServiceResult> mode);

    // Tasks still pending are dropped at their suspension point; jobs already
    // running on the blocking pool finish first. Nothing runs on the runtime
    // afterwards. Idempotent; the destructor calls it.
    void shutdown();

  private:
    struct Impl;
    explicit Runtime(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The blocking pool of the runtime that runs `executor`.
asio::thread_pool& blocking_pool(const asio::any_io_executor& executor);

}  // namespace pellico::runtime
