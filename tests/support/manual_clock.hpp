#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

// A steady clock that stands still until the test moves it, for code that
// takes its clock as a function: waits of a minute pass in no time.
namespace testing_support {

class ManualClock {
  public:
    std::function<std::chrono::steady_clock::time_point()> function() const {
        return [now = now_] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now->load())); };
    }

    void advance(std::chrono::milliseconds by) { *now_ += by.count(); }

  private:
    // Far from zero, so that nothing mistakes its first moments for the epoch.
    std::shared_ptr<std::atomic<long long>> now_ = std::make_shared<std::atomic<long long>>(1'000'000'000);
};

}  // namespace testing_support
