#include "src/bin/morvane/http.hpp"

#include <condition_variable>
#include <mutex>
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

    auto body = http_util::read_body(reader, head.content_length);
    if (!body) return http_util::write_error(fd, 400, body.error());
    const Json parsed = Json::parse(*body, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return http_util::write_error(fd, 400, "invalid JSON body");
    auto request = parse(parsed);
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

// Counts the connections in hand, so that the loop can wait for a free one
// and, when it stops, for the last one.
class ConnectionSlots {
  public:
    bool acquire(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        if (!freed_.wait(lock, stop, [&] { return in_use_ < kMaxConnections; })) return false;
        ++in_use_;
        return true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            --in_use_;
        }
        freed_.notify_all();
    }
    void wait_idle() {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return in_use_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable_any freed_;
    std::size_t in_use_ = 0;
};

}  // namespace

void handle_http_client(tovarn::tcp::Socket connection, const HttpContext& context) {
    const int fd = connection.fd();
    // A peer that stops taking the answer must not hold its thread for ever.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(context.timeout);
    const timeval send_timeout{
        .tv_sec = seconds.count(),
        .tv_usec = static_cast<suseconds_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(context.timeout - seconds).count())};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);

    http_util::BufferedReader reader(fd, http_util::kReaderBufferBytes, context.timeout);
    const auto head = http_util::read_head(reader);
    if (!head) return;
    if (head->method == "POST") return handle_post(fd, reader, *head, context);
    if (head->method == "GET") return handle_get(fd, *head, context);
    write_method_not_allowed(fd);
}

void accept_loop(const tovarn::tcp::Socket& listener, std::shared_ptr<const HttpContext> context,
                 std::stop_token stop) {
    const auto slots = std::make_shared<ConnectionSlots>();
    // Stopping wakes an accept that is waiting.
    const std::stop_callback wake(stop, [&listener] { tovarn::tcp::shutdown(listener); });
    while (slots->acquire(stop)) {
        auto connection = tovarn::tcp::accept(listener);
        if (stop.stop_requested()) {
            slots->release();
            break;
        }
        if (!connection) {
            slots->release();
            std::this_thread::sleep_for(kAcceptRetryDelay);
            continue;
        }
        try {
            std::thread([context, slots, connection = std::move(connection).value()]() mutable {
                handle_http_client(std::move(connection), *context);
                slots->release();
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the connection closes unanswered and the
            // system gets a moment to recover.
            slots->release();
            std::this_thread::sleep_for(kAcceptRetryDelay);
        }
    }
    slots->wait_idle();
}

}  // namespace morvane::http
