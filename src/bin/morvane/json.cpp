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
            [](const DisplayMode::AwaitingLastZ& m) {
                return ModeFields{"awaiting_last_z",
                                  fmt::format("Journalutskrift från Z {} - slå sista Z-numret och tryck Journal, "
                                              "eller C för att avbryta",
                                              m.first_z),
                                  nullptr};
            },
        },
        mode.value);
}

// Writes a message's compact text piece by piece, each value through the
// JSON library's own serialiser, so that the bytes are those of base::compact_json
// without the message being built first.
class CompactWriter {
  public:
    template <typename Write>
    static std::string write(Write write) {
        std::string out;
        out.reserve(kInitialBytes);
        CompactWriter writer(out);
        write(writer);
        return out;
    }

    // Text that is JSON already: keys, separators, brackets.
    void raw(std::string_view json) { out_.append(json); }

    void value(const Json& value) { serializer_.dump(value, false, false, 0); }

    // A string value, through one reused leaf so that writing it allocates nothing.
    void text(std::string_view text) {
        scratch_.get_ref<std::string&>().assign(text);
        value(scratch_);
    }

    // An array of the items, each written by `item`.
    template <typename Items, typename Item>
    void array(const Items& items, Item item) {
        raw("[");
        for (auto it = items.begin(); it != items.end(); ++it) {
            if (it != items.begin()) raw(",");
            item(*it);
        }
        raw("]");
    }

    // One row of display columns: [{"text", "percent", "align"}, ...].
    void columns(const std::vector<tovarn::till::DisplayColumn>& columns) {
        array(columns, [this](const tovarn::till::DisplayColumn& c) {
            raw(R"({"text":)");
            text(c.text);
            raw(R"(,"percent":)");
            value(std::isfinite(c.percent) ? Json(c.percent) : Json(nullptr));
            raw(R"(,"align":)");
            text(tovarn::receipt_layout::align_name(c.align));
            raw("}");
        });
    }

  private:
    // A state message with a long receipt runs to some tens of kilobytes.
    static constexpr std::size_t kInitialBytes = 32 * 1024;

    explicit CompactWriter(std::string& out)
        : out_(out),
          serializer_(nlohmann::detail::output_adapter<char>(out), ' ', Json::error_handler_t::replace) {}

    std::string& out_;
    nlohmann::detail::serializer<Json> serializer_;
    Json scratch_ = std::string();
};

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

std::string snapshot_text(const tovarn::till::DisplaySnapshot& display,
                          const tovarn::till::CustomerDisplaySnapshot& customer,
                          const std::optional<std::string>& message, const std::optional<std::string>& info) {
    return CompactWriter::write([&](CompactWriter& w) {
        const ModeFields mode = mode_fields(display.mode);
        w.raw(R"({"destination":"operator_display","type":"state","payload":{"buffer":)");
        w.text(display.buffer);
        w.raw(R"(,"pending_quantity":)");
        w.value(or_null(display.pending_quantity));
        w.raw(R"(,"mode":)");
        w.text(mode.mode);
        w.raw(R"(,"prompt":)");
        w.value(mode.prompt);
        w.raw(R"(,"barcode":)");
        w.value(mode.barcode);
        w.raw(R"(,"terminal_display":)");
        w.value(or_null(TERMINAL_DISPLAY.get()));
        w.raw(R"(,"cart_lines":)");
        w.array(display.cart_lines, [&w](const tovarn::till::CartLine& line) {
            w.raw(R"({"group_name":)");
            w.text(line.group_name);
            w.raw(R"(,"amount_minor":)");
            w.value(line.amount_minor);
            w.raw("}");
        });
        w.raw(R"(,"subtotal_minor":)");
        w.value(display.subtotal_minor);
        w.raw(R"(,"vat_minor":)");
        w.value(display.vat_minor);
        w.raw(R"(,"receipt_display_lines":)");
        w.array(display.display_lines, [&w](const tovarn::till::DisplayLine& line) {
            w.raw(R"({"columns":)");
            w.columns(line.columns);
            w.raw(R"(,"row_id":)");
            w.value(or_null(line.row_id));
            w.raw(R"(,"style":)");
            w.text(line.style);
            w.raw("}");
        });
        w.raw(R"(,"customer_display":{"row1":)");
        w.columns(customer.row1);
        w.raw(R"(,"row2":)");
        w.columns(customer.row2);
        w.raw(R"(},"selected_line_event_id":)");
        w.value(or_null(display.selected_line_event_id));
        w.raw(R"(,"active_tab_index":)");
        w.value(display.active_tab_index);
        w.raw(R"(,"last_error":)");
        w.value(or_null(message));
        w.raw(R"(,"last_info":)");
        w.value(or_null(info));
        w.raw(R"(,"entry_notice":)");
        w.value(or_null(display.entry_notice));
        w.raw("}}");
    });
}

Json snapshot_to_json(const tovarn::till::DisplaySnapshot& display,
                      const tovarn::till::CustomerDisplaySnapshot& customer,
                      const std::optional<std::string>& message, const std::optional<std::string>& info) {
    return Json::parse(snapshot_text(display, customer, message, info));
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


std::optional<Json> parse_message(std::string_view text) {
    auto parsed = base::json::parse_bounded(text, kMessageBounds);
    if (!parsed) return std::nullopt;
    return std::move(parsed).value();
}

}  // namespace morvane::json
