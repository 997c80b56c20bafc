#include "src/bin/morvane/http.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "base/src/config_file.hpp"
#include "base/src/json_plain.hpp"
#include "src/bin/morvane/http_static.hpp"
#include "src/bin/morvane/kort.hpp"
#include "src/bin/morvane/ws_message.hpp"
#include "src/http_accept.hpp"
#include "src/http_origin.hpp"

namespace morvane::http {
namespace {

namespace http_util = tovarn::http_util;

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
    (void)http_util::write_response(fd, 200, "application/json", base::compact_json(message));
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
    if (head.origin && !http_util::is_own_origin(*head.origin, head.host, context.own_names)) {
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

    const auto body = http_util::read_json_body(reader, head.content_length, kCommandBodyBounds);
    if (!body) return http_util::write_error(fd, body.error().status, body.error().message);
    auto request = parse(*body);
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
    http_util::serve_static(fd, target->root, target->path, target->headers);
}

// The head must come within its own time-out; the body then within what is
// left of the connection's.
void serve_request(int fd, const HttpContext& context, const std::function<void()>& head_read) {
    const auto started = std::chrono::steady_clock::now();
    http_util::BufferedReader reader(fd, http_util::kReaderBufferBytes,
                                     std::min(context.head_timeout, context.timeout));
    const auto head = http_util::read_request_head(fd, reader);
    if (!head) return;
    if (head_read) head_read();
    reader.set_deadline(started + context.timeout);
    if (!http_util::host_as_http_asks(fd, *head)) return;
    // A page of another site whose name was pointed at this machine (DNS
    // rebinding) asks for that name: it is not the till's page.
    if (head->host && !http_util::is_own_host(*head->host, context.own_names)) {
        return http_util::write_error(fd, 403, "host not allowed");
    }
    if (head->method == "POST") return handle_post(fd, reader, *head, context);
    if (head->method == "GET") return handle_get(fd, *head, context);
    write_method_not_allowed(fd);
}

}  // namespace

void handle_http_client(const tovarn::tcp::Socket& connection, const HttpContext& context,
                        const std::function<void()>& head_read) {
    const int fd = connection.fd();
    http_util::serve_guarded(fd, context.timeout, [&] { serve_request(fd, context, head_read); });
}

void accept_loop(const tovarn::tcp::Socket& listener, std::shared_ptr<const HttpContext> context,
                 std::stop_token stop) {
    const std::size_t max_connections = context->max_connections;
    http_util::accept_loop(
        listener, {.total = max_connections},
        [context = std::move(context)](const tovarn::tcp::Socket& connection,
                                       const std::function<void()>& head_read) {
            handle_http_client(connection, *context, head_read);
        },
        {}, std::move(stop));
}

}  // namespace morvane::http
