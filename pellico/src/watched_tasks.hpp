#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "pellico/src/task.hpp"

namespace pellico {

// How a watched task ended.
struct TaskEnd {
    enum class How {
        Returned,  // success
        Failed,    // a failure text
        Crashed,   // ended abnormally (an exception, or cancelled) instead of returning
    };
    std::size_t index = 0;  // in start order
    How how = How::Returned;
    std::string text;  // the failure text, or what the runtime says of the abnormal end
};

// The tasks a run mode watches. Each is started on the runtime at once; the
// mode then waits for the first to end or for the interrupt (Ctrl-C).
// Tasks that have not ended when the wait returns are released, not
// cancelled: they run on until the runtime shuts down.
class WatchedTasks {
  public:
    enum class Choice {
        // Each task is a branch of the wait of its own.
        AnyTask,
        // The tasks together are one branch; of several ended, the earliest started is taken.
        EarliestTask,
    };

    explicit WatchedTasks(asio::any_io_executor executor);
    ~WatchedTasks();
    WatchedTasks(const WatchedTasks&) = delete;
    WatchedTasks& operator=(const WatchedTasks&) = delete;

    // Returns the task's index in start order.
    std::size_t start(asio::awaitable<ServiceResult> task);

    // Nothing when the interrupt came (or its watch failed). The interrupt is
    // watched only while this waits. When several branches are ready, the one
    // checked first is drawn at random: the interrupt has no priority.
    asio::awaitable<std::optional<TaskEnd>> wait(Choice choice);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pellico
