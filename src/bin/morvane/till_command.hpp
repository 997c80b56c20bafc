#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/src/channel.hpp"
#include "src/bin/morvane/json.hpp"
#include "src/keyboard.hpp"

namespace morvane {

// The compact text of a state message, made once on the till thread and
// shared, read-only, by every browser and asker it goes to.
using StateText = std::shared_ptr<const std::string>;

// One request to the till thread, which owns the till alone, with the
// single-use channel on which the asker waits for the state message after it.
struct TillCommand {
    struct KeyPress {
        std::uint32_t scancode = 0;
        tovarn::keyboard::KeyEventType event_type = tovarn::keyboard::KeyEventType::Make;
        bool caps_lock = false;
    };
    // The state as it is, to one asker: nothing is broadcast.
    struct State {};
    struct SelectTab {
        std::int64_t tab_index = 0;
    };
    struct SelectLine {
        std::int64_t row_id = 0;
    };
    struct DeviceEvent {
        std::string device_type;
        std::string value;
    };
    using Request = std::variant<KeyPress, State, SelectTab, SelectLine, DeviceEvent>;

    Request request;
    base::channel::Sender<StateText> reply;
};

// The till command channel: many senders (the HTTP connection threads, the
// WebSocket readers), one receiver (the till thread); served in arrival order.
using TillSender = base::channel::Sender<TillCommand>;
using TillReceiver = base::channel::Receiver<TillCommand>;

// Sends the request and waits, without time-out, for the state message after
// it. Nothing means the till thread is gone: the command could not be sent,
// or it was dropped unanswered.
std::optional<Json> ask_till(const TillSender& till, TillCommand::Request request);

}  // namespace morvane
