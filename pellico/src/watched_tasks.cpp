#include "pellico/src/watched_tasks.hpp"

#include <csignal>
#include <exception>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/src/quoted.hpp"

namespace pellico {
namespace {

// Task ends arrive from the runtime's threads; nothing is the interrupt.
using Channel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<TaskEnd>)>;

// Room for every end and the interrupt, so that a send never waits or fails.
constexpr std::size_t channel_capacity = 64;

std::string join_failure(std::size_t index, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        if (e.code() == asio::error::operation_aborted) return fmt::format("task {} was cancelled", index);
        return fmt::format("task {} panicked with message {}", index, base::quoted(e.what()));
    } catch (const std::exception& e) {
        return fmt::format("task {} panicked with message {}", index, base::quoted(e.what()));
    } catch (...) {
        return fmt::format("task {} panicked", index);
    }
}

TaskEnd end_of(std::size_t index, const std::exception_ptr& error, ServiceResult result) {
    if (error) return {index, TaskEnd::How::Crashed, join_failure(index, error)};
    if (result) return {index, TaskEnd::How::Returned, {}};
    return {index, TaskEnd::How::Failed, std::move(result).error()};
}

std::size_t draw(std::size_t count) {
    thread_local std::minstd_rand random{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
}

}  // namespace

struct WatchedTasks::Impl {
    asio::any_io_executor executor;
    // Shared with the tasks' completion handlers, which may outlive the mode.
    std::shared_ptr<Channel> ends;
    std::size_t started = 0;
};

WatchedTasks::WatchedTasks(asio::any_io_executor executor)
    : impl_(
          std::make_unique<Impl>(Impl{executor, std::make_shared<Channel>(executor, channel_capacity), 0})) {}

WatchedTasks::~WatchedTasks() = default;

std::size_t WatchedTasks::start(asio::awaitable<ServiceResult> task) {
    const std::size_t index = impl_->started++;
    asio::co_spawn(impl_->executor, std::move(task),
                   [ends = impl_->ends, index](std::exception_ptr error, ServiceResult result) {
                       ends->try_send(boost::system::error_code{}, end_of(index, error, std::move(result)));
                   });
    return index;
}

asio::awaitable<std::optional<TaskEnd>> WatchedTasks::wait(Choice choice) {
    asio::signal_set interrupt(impl_->executor, SIGINT);
    interrupt.async_wait([ends = impl_->ends](const boost::system::error_code& error, int) {
        // Aborted means the wait is over and the watch was dropped; any other
        // error of the watch counts as the interrupt itself.
        if (error == asio::error::operation_aborted) return;
        ends->try_send(boost::system::error_code{}, std::nullopt);
    });

    std::vector<std::optional<TaskEnd>> ready;
    ready.push_back(co_await impl_->ends->async_receive(asio::use_awaitable));
    while (impl_->ends->try_receive([&ready](const boost::system::error_code&, std::optional<TaskEnd> end) {
        ready.push_back(std::move(end));
    })) {
    }

    // Branches in order: the tasks (one each, or one for all), then the interrupt.
    const std::size_t task_branches = choice == Choice::AnyTask ? impl_->started : 1;
    const std::size_t interrupt_branch = task_branches;
    std::vector<const std::optional<TaskEnd>*> by_branch(task_branches + 1, nullptr);
    for (const auto& event : ready) {
        const std::size_t branch = !event ? interrupt_branch : choice == Choice::AnyTask ? event->index : 0;
        auto& slot = by_branch[branch];
        if (slot == nullptr || (event && (*slot)->index > event->index)) slot = &event;
    }
    const std::size_t first = draw(by_branch.size());
    for (std::size_t i = 0; i < by_branch.size(); ++i) {
        if (const auto* event = by_branch[(first + i) % by_branch.size()]) co_return *event;
    }
    co_return std::nullopt;  // unreachable: the first receive filled one branch
}

}  // namespace pellico
