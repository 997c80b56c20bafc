#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/src/http_client.hpp"

// Device events for the till: each line a device read becomes a POST of
// {"device_type":…,"value":…} to the till's /device_event. A failed event is
// lost, with a line on standard error; there is no retry.
namespace pellico::scanner_forward {

// Events waiting for the one being sent.
inline constexpr std::size_t max_waiting = 256;
// Connecting, sending and waiting for the answer's head together.
inline constexpr std::chrono::seconds event_timeout{2};

// The till's base URL without its trailing '/', then "/device_event".
std::string event_url(std::string_view till_http);

// Posts one event and waits for the answer's head; any 2xx is delivered.
// Every other outcome is one "[Device] …" line on standard error.
void send_event(base::http::Client& client, std::string_view till_http, std::string_view device_type,
                std::string_view line);

// Sends events on a thread of its own, so that a till that hangs never holds
// up the reading of the device nor print jobs. One at a time and in the
// order they were read: a scanner's lines reach the till as they were
// scanned.
class EventSender {
  public:
    EventSender(std::string till_http, std::string device_type);
    // Waiting events are dropped; the event being sent ends within the time-out.
    ~EventSender();
    EventSender(const EventSender&) = delete;
    EventSender& operator=(const EventSender&) = delete;

    // Queues the event; when `max_waiting` events wait already, drops it with a line.
    void post(std::string line);

  private:
    void send_waiting_events();

    const std::string till_http_;
    const std::string device_type_;
    std::mutex mutex_;  // guards everything below
    std::condition_variable wake_;
    std::deque<std::string> waiting_;
    std::size_t unfinished_ = 0;  // waiting or being sent
    bool stopping_ = false;
    std::thread sender_;  // last: it starts once the rest is made
};

}  // namespace pellico::scanner_forward
