#include "pellico/src/device_events.hpp"

#include "base/src/config_file.hpp"

#include <cstdio>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pellico::scanner_forward {
namespace {

void report_unreachable(std::string_view url, std::string_view error) {
    fmt::print(stderr, "[Device] could not reach {}: {} - dropping this event\n", url, error);
}

}  // namespace

std::string event_url(std::string_view till_http) {
    while (!till_http.empty() && till_http.back() == '/') till_http.remove_suffix(1);
    return fmt::format("{}/device_event", till_http);
}

void send_event(base::http::Client& client, std::string_view till_http, std::string_view device_type,
                std::string_view line) {
    nlohmann::ordered_json body;
    body["device_type"] = device_type;
    body["value"] = line;
    base::http::Request request;
    request.method = "POST";
    request.url = event_url(till_http);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = base::compact_json(body);
    const auto answer = client.send(request, {.timeout = std::nullopt, .discard_body = true});
    if (!answer) return report_unreachable(request.url, answer.error().message);
    if (answer->status >= 200 && answer->status <= 299) return;
    fmt::print(stderr, "[Device] {} responded with {} - dropping this event\n", request.url,
               base::http::status_text(answer->status));
}

EventSender::EventSender(std::string till_http, std::string device_type)
    : till_http_(std::move(till_http)),
      device_type_(std::move(device_type)),
      sender_([this] { send_waiting_events(); }) {}

EventSender::~EventSender() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    wake_.notify_all();
    sender_.join();
}

void EventSender::post(std::string line) {
    {
        const std::lock_guard lock(mutex_);
        // Counted with the one being sent, so that the bound does not depend
        // on how soon the sender takes its next event.
        if (unfinished_ >= 1 + max_waiting) {
            fmt::print(stderr, "[Device] {} events waiting - dropping this event\n", max_waiting);
            return;
        }
        ++unfinished_;
        waiting_.push_back(std::move(line));
    }
    wake_.notify_one();
}

void EventSender::send_waiting_events() {
    auto client = base::http::Client::create({.timeout = event_timeout});
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_) return;
        const std::string line = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        if (client) {
            send_event(*client, till_http_, device_type_, line);
        } else {
            report_unreachable(event_url(till_http_), client.error().message);
        }
        lock.lock();
        --unfinished_;
    }
}

}  // namespace pellico::scanner_forward
