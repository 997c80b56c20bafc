#include "src/bin/morvane/json.hpp"

#include <cmath>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "src/receipt_layout.hpp"

namespace morvane::json {
namespace {

using tovarn::till::DisplayMode;

template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
// clang 14 (the fuzzing build) does not deduce an aggregate's arguments by itself.
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

template <typename T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

struct ModeFields {
    std::string_view mode;
    Json prompt;
    Json barcode;
};

ModeFields mode_fields(const DisplayMode& mode) {
    return std::visit(
        Overloaded{
            [](const DisplayMode::Price&) {
                return ModeFields{"price", nullptr, nullptr};
            },
            [](const DisplayMode::AwaitingConfirmation& m) {
                return ModeFields{"awaiting_confirmation", m.question, nullptr};
            },
            [](const DisplayMode::RegisteringProduct& m) {
                return ModeFields{"registering_product", nullptr, m.barcode};
            },
            [](const DisplayMode::AwaitingCreditChecksum& m) {
                return ModeFields{"awaiting_credit_checksum", credit_prompt(m.amount_minor), nullptr};
            },
        },
        mode.value);
}

// Every push to the browser's operator display: destination, type, payload.
Json operator_display_message(std::string_view type, Json payload) {
    Json message;
    message["destination"] = "operator_display";
    message["type"] = type;
    message["payload"] = std::move(payload);
    return message;
}

}  // namespace

TerminalDisplay TERMINAL_DISPLAY;

void TerminalDisplay::set(const std::optional<std::string>& text) {
    std::lock_guard lock(mutex_);
    text_ = text;
}

std::optional<std::string> TerminalDisplay::get() const {
    std::lock_guard lock(mutex_);
    return text_;
}

Json columns_to_json(const std::vector<tovarn::till::DisplayColumn>& columns) {
    Json row = Json::array();
    for (const auto& c : columns) {
        Json column;
        column["text"] = c.text;
        column["percent"] = std::isfinite(c.percent) ? Json(c.percent) : Json(nullptr);
        column["align"] = tovarn::receipt_layout::align_name(c.align);
        row.push_back(std::move(column));
    }
    return row;
}

Json snapshot_to_json(const tovarn::till::DisplaySnapshot& display,
                      const tovarn::till::CustomerDisplaySnapshot& customer,
                      const std::optional<std::string>& message) {
    ModeFields mode = mode_fields(display.mode);

    Json cart_lines = Json::array();
    for (const auto& line : display.cart_lines) {
        Json l;
        l["group_name"] = line.group_name;
        l["amount_minor"] = line.amount_minor;
        cart_lines.push_back(std::move(l));
    }
    Json receipt_lines = Json::array();
    for (const auto& line : display.display_lines) {
        Json l;
        l["columns"] = columns_to_json(line.columns);
        l["row_id"] = or_null(line.row_id);
        l["style"] = line.style;
        receipt_lines.push_back(std::move(l));
    }
    Json customer_display;
    customer_display["row1"] = columns_to_json(customer.row1);
    customer_display["row2"] = columns_to_json(customer.row2);

    Json payload;
    payload["buffer"] = display.buffer;
    payload["pending_quantity"] = or_null(display.pending_quantity);
    payload["mode"] = mode.mode;
    payload["prompt"] = std::move(mode.prompt);
    payload["barcode"] = std::move(mode.barcode);
    payload["terminal_display"] = or_null(TERMINAL_DISPLAY.get());
    payload["cart_lines"] = std::move(cart_lines);
    payload["subtotal_minor"] = display.subtotal_minor;
    payload["vat_minor"] = display.vat_minor;
    payload["receipt_display_lines"] = std::move(receipt_lines);
    payload["customer_display"] = std::move(customer_display);
    payload["selected_line_event_id"] = or_null(display.selected_line_event_id);
    payload["active_tab_index"] = display.active_tab_index;
    payload["last_error"] = or_null(message);

    return operator_display_message("state", std::move(payload));
}

std::string credit_prompt(std::int64_t amount_minor) {
    // Sign and magnitude, so that a negative amount reads "-1,05" and even
    // the most negative one has a magnitude.
    const bool negative = amount_minor < 0;
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(amount_minor) : static_cast<std::uint64_t>(amount_minor);
    return fmt::format("Tillgodo {}{},{:02} - ange checksumman, tryck TILLGODO", negative ? "-" : "",
                       magnitude / 100, magnitude % 100);
}

Json terminal_display_message(const std::optional<std::string>& text) {
    Json payload;
    payload["text"] = or_null(text);
    return operator_display_message("terminal_display", std::move(payload));
}

std::string compact(const Json& message) {
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> parse_message(std::string_view text) {
    bool too_deep = false;
    Json parsed = Json::parse(
        text,
        [&too_deep](int depth, Json::parse_event_t event, Json&) {
            if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
                depth >= kMaxNesting) {
                too_deep = true;
            }
            return !too_deep;
        },
        /*allow_exceptions=*/false);
    if (too_deep || parsed.is_discarded()) return std::nullopt;
    return parsed;
}

}  // namespace morvane::json
