#include "src/bin/morvane/http.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/socket.h>
#include <sys/time.h>

#include "base/src/json_plain.hpp"
#include "src/bin/morvane/http_origin.hpp"
#include "src/bin/morvane/http_static.hpp"
#include "src/bin/morvane/kort.hpp"
#include "src/bin/morvane/ws_message.hpp"

namespace morvane::http {
namespace {

namespace http_util = tovarn::http_util;

constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

const Json* member(const Json& body, const char* key) {
    if (!body.is_object()) return nullptr;
    const auto it = body.find(key);
    return it == body.end() ? nullptr : &*it;
}

// A JSON integer without fraction or exponent that fits 64 signed bits.
std::optional<std::int64_t> integer_member(const Json& body, const char* key) {
    const Json* v = member(body, key);
    return v == nullptr ? std::nullopt : base::json::as_i64(*v);
}

std::optional<std::string> text_member(const Json& body, const char* key) {
    const Json* v = member(body, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

void write_json(int fd, const Json& message) {
    (void)http_util::write_response(fd, 200, "application/json", json::compact(message));
}

void write_method_not_allowed(int fd) {
    (void)http_util::write_response(fd, 405, "text/plain", "Method Not Allowed");
}

void ask_and_answer(int fd, const HttpContext& context, TillCommand::Request request) {
    const auto state = ask_till(context.till, std::move(request));
    if (!state) return http_util::write_error(fd, 500, "till thread unavailable");
    write_json(fd, *state);
}

// The command a POST body asks for, or the error answer's message.
using Parsed = base::Result<TillCommand::Request, std::string>;

Parsed parse_key_press(const Json& body) {
    const auto scancode = integer_member(body, "scancode");
    if (!scancode) return base::fail(std::string("missing scancode"));
    const auto event_type = ws::parse_event_type(member(body, "event_type"));
    if (!event_type) return base::fail(std::string("missing or invalid event_type"));
    const Json* caps = member(body, "caps_lock");
    return TillCommand::Request(TillCommand::KeyPress{
        .scancode = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*scancode)),
        .event_type = *event_type,
        .caps_lock = caps != nullptr && caps->is_boolean() && caps->get<bool>(),
    });
}

Parsed parse_select_tab(const Json& body) {
    const auto tab = integer_member(body, "tab_index");
    if (!tab) return base::fail(std::string("missing tab_index"));
    return TillCommand::Request(TillCommand::SelectTab{*tab});
}

Parsed parse_select_line(const Json& body) {
    const auto row = integer_member(body, "row_id");
    if (!row) return base::fail(std::string("missing row_id"));
    return TillCommand::Request(TillCommand::SelectLine{*row});
}

Parsed parse_device_event(const Json& body) {
    auto device_type = text_member(body, "device_type");
    if (!device_type) return base::fail(std::string("missing device_type"));
    auto value = text_member(body, "value");
    if (!value) return base::fail(std::string("missing value"));
    return TillCommand::Request(TillCommand::DeviceEvent{std::move(*device_type), std::move(*value)});
}

void handle_post(int fd, http_util::BufferedReader& reader, const http_util::RequestHead& head,
                 const HttpContext& context) {
    if (head.origin && !is_own_origin(*head.origin, head.host)) {
        return http_util::write_error(fd, 403, "origin not allowed");
    }
    Parsed (*parse)(const Json&) = nullptr;
    if (head.path == "/key_press") {
        parse = parse_key_press;
    } else if (head.path == "/select_tab") {
        parse = parse_select_tab;
    } else if (head.path == "/select_line") {
        parse = parse_select_line;
    } else if (head.path == "/device_event") {
        parse = parse_device_event;
    } else {
        return write_method_not_allowed(fd);
    }

    auto body = http_util::read_body(reader, head.content_length, kMaxBodyBytes);
    if (!body) {
        return http_util::write_error(fd, body.error() == http_util::kBodyTooLarge ? 413 : 400, body.error());
    }
    const auto parsed = json::parse_message(*body);
    if (!parsed) return http_util::write_error(fd, 400, "invalid JSON body");
    auto request = parse(*parsed);
    if (!request) return http_util::write_error(fd, 400, request.error());

    if (const auto* key = std::get_if<TillCommand::KeyPress>(&*request);
        key != nullptr &&
        kort::try_cancel_card_payment(context.canceller, context.keymap, key->scancode, key->event_type)) {
        return write_json(fd, Json{{"cancelled", true}});
    }
    ask_and_answer(fd, context, std::move(*request));
}

void handle_get(int fd, const http_util::RequestHead& head, const HttpContext& context) {
    if (head.path == "/state") return ask_and_answer(fd, context, TillCommand::State{});
    if (head.path == "/terminal_display") {
        const auto text = json::TERMINAL_DISPLAY.get();
        return write_json(fd, Json{{"text", text ? Json(*text) : Json(nullptr)}});
    }
    if (head.path == "/server_info.json") {
        (void)http_util::write_response(fd, 200, "application/json", context.server_info);
        return;
    }
    const auto target = static_target(head.path, context.web_client_dir, context.config_dir);
    if (!target) return http_util::write_not_found(fd);
    http_util::serve_static(fd, target->root, target->path);
}

// The connections in hand, each by its descriptor and since when it waits
// for its head. A connection leaves before its descriptor is closed, so a
// descriptor found here is still that connection's.
class ConnectionSlots {
  public:
    explicit ConnectionSlots(std::size_t capacity) : capacity_(capacity) {}

    // A slot for the connection on `fd`. When all are taken, the connection
    // that has waited longest without sending its whole head is shut down to
    // make room; when every one has sent its head, this waits for one to
    // end. Nothing when `stop` is requested first.
    std::optional<std::uint64_t> admit(int fd, std::stop_token stop) {
        std::unique_lock lock(mutex_);
        if (live_.size() >= capacity_) {
            evict_longest_waiting();
            if (!freed_.wait(lock, stop, [&] { return live_.size() < capacity_; })) return std::nullopt;
        }
        const std::uint64_t id = next_id_++;
        live_.emplace(id, Entry{fd, std::chrono::steady_clock::now()});
        return id;
    }
    void head_read(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        if (const auto it = live_.find(id); it != live_.end()) it->second.head_read = true;
    }
    void release(std::uint64_t id) {
        {
            std::lock_guard lock(mutex_);
            live_.erase(id);
        }
        freed_.notify_all();
    }
    void wait_idle() {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return live_.empty(); });
    }

  private:
    struct Entry {
        int fd;
        std::chrono::steady_clock::time_point since;
        bool head_read = false;
        bool shut = false;
    };

    void evict_longest_waiting() {
        Entry* oldest = nullptr;
        for (auto& [id, entry] : live_) {
            if (entry.head_read || entry.shut) continue;
            if (oldest == nullptr || entry.since < oldest->since) oldest = &entry;
        }
        if (oldest == nullptr) return;
        // Its thread's read returns at once, and the thread gives the slot back.
        ::shutdown(oldest->fd, SHUT_RDWR);
        oldest->shut = true;
    }

    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable_any freed_;
    std::map<std::uint64_t, Entry> live_;
    std::uint64_t next_id_ = 0;
};

// The head must come within its own time-out; the body then within what is
// left of the connection's.
void serve_request(int fd, const HttpContext& context, const std::function<void()>& head_read) {
    const auto started = std::chrono::steady_clock::now();
    http_util::BufferedReader reader(fd, http_util::kReaderBufferBytes,
                                     std::min(context.head_timeout, context.timeout));
    const auto head = http_util::read_head(reader);
    if (!head) return;
    if (head_read) head_read();
    reader.set_deadline(started + context.timeout);
    if (head->method == "POST") return handle_post(fd, reader, *head, context);
    if (head->method == "GET") return handle_get(fd, *head, context);
    write_method_not_allowed(fd);
}

}  // namespace

void handle_http_client(const tovarn::tcp::Socket& connection, const HttpContext& context,
                        const std::function<void()>& head_read) {
    const int fd = connection.fd();
    // A peer that stops taking the answer must not hold its thread for ever.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(context.timeout);
    const timeval send_timeout{
        .tv_sec = seconds.count(),
        .tv_usec = static_cast<suseconds_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(context.timeout - seconds).count())};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
    // Memory that runs out fails this request only; the till goes on.
    try {
        serve_request(fd, context, head_read);
    } catch (const std::bad_alloc&) {
        http_util::write_error(fd, 500, "out of memory");
    }
}

void accept_loop(const tovarn::tcp::Socket& listener, std::shared_ptr<const HttpContext> context,
                 std::stop_token stop) {
    const auto slots = std::make_shared<ConnectionSlots>(context->max_connections);
    // Stopping wakes an accept that is waiting.
    const std::stop_callback wake(stop, [&listener] { tovarn::tcp::shutdown(listener); });
    while (!stop.stop_requested()) {
        auto connection = tovarn::tcp::accept(listener);
        if (stop.stop_requested()) break;
        if (!connection) {
            std::this_thread::sleep_for(kAcceptRetryDelay);
            continue;
        }
        const auto id = slots->admit(connection->fd(), stop);
        if (!id) break;
        try {
            std::thread([context, slots, id = *id, connection = std::move(connection).value()] {
                handle_http_client(connection, *context, [&] { slots->head_read(id); });
                slots->release(id);  // before the connection closes, so its descriptor is not shut again
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the connection closes unanswered and the
            // system gets a moment to recover.
            slots->release(*id);
            std::this_thread::sleep_for(kAcceptRetryDelay);
        }
    }
    slots->wait_idle();
}

}  // namespace morvane::http
