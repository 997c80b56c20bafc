#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/src/file_io.hpp"
#include "base/src/result.hpp"

namespace base {

// Hands filled buffers to a sink on a thread of its own, so that a producer
// of a large file goes on with the next piece while the last is written. At
// most two buffers wait at a time, so memory stays bounded however much is
// written; the sink sees the pieces in the order they were handed over.
class BackgroundSink {
  public:
    explicit BackgroundSink(ByteSink sink);
    // Waits for the pieces still queued.
    ~BackgroundSink();
    BackgroundSink(const BackgroundSink&) = delete;
    BackgroundSink& operator=(const BackgroundSink&) = delete;

    // Queues `filled` and gives back an empty buffer (with memory of an
    // earlier one when there is one) to fill next; waits while two wait.
    // Once the sink has failed, pieces are dropped.
    std::string hand_over(std::string filled);
    // Whether the sink has failed, so that the producer can stop early.
    bool failed();
    // Waits until every piece is written; the sink's first error.
    Status finish();

  private:
    void run();

    ByteSink sink_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queued_;
    std::vector<std::string> spares_;  // written buffers, whose memory is used again
    Status status_;
    bool closing_ = false;
    std::thread thread_;
};

}  // namespace base
