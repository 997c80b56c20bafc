#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "src/bin/morvane/json.hpp"
#include "src/bin/morvane/till_command.hpp"

namespace testing_support {

// A fixed operator display with a value in every optional field left empty,
// so that the state message shows its nulls.
inline tovarn::till::DisplaySnapshot fixed_display() {
    tovarn::till::DisplaySnapshot d;
    d.buffer = "12";
    d.cart_lines = {{"Kaffe", 2500}};
    d.display_lines = {
        {std::nullopt,
         {{"Kaffe", 0.0, tovarn::receipt_layout::Align::Left},
          {"25:00", std::numeric_limits<double>::quiet_NaN(), tovarn::receipt_layout::Align::Right}},
         "normal"}};
    d.subtotal_minor = 2500;
    d.vat_minor = 500;
    d.active_tab_index = 1;
    return d;
}

// What the test till says it received, as the state message's last_error.
inline std::string describe(const morvane::TillCommand::Request& request) {
    using C = morvane::TillCommand;
    struct Describe {
        std::string operator()(const C::KeyPress& k) const {
            return fmt::format("key_press {} {} {}", k.scancode, tovarn::keyboard::to_string(k.event_type),
                               k.caps_lock);
        }
        std::string operator()(const C::State&) const { return "state"; }
        std::string operator()(const C::SelectTab& t) const {
            return fmt::format("select_tab {}", t.tab_index);
        }
        std::string operator()(const C::SelectLine& l) const {
            return fmt::format("select_line {}", l.row_id);
        }
        std::string operator()(const C::DeviceEvent& e) const {
            return fmt::format("device_event {} {}", e.device_type, e.value);
        }
    };
    return std::visit(Describe{}, request);
}

// A till thread that answers every command with the state message of fixed
// snapshots naming the command it got. With a limit it ends after that many
// commands, dropping its end of the channel and everything still queued.
class TestTill {
  public:
    explicit TestTill(std::optional<std::uint64_t> limit = std::nullopt) {
        auto [sender, receiver] = base::channel::make<morvane::TillCommand>();
        sender_ = std::move(sender);
        thread_ = std::thread([this, limit, receiver = std::move(receiver)]() mutable {
            while (!limit || handled_ < *limit) {
                auto command = receiver.recv();
                if (!command) return;
                ++handled_;
                command->reply.send(std::make_shared<const std::string>(
                    morvane::json::snapshot_text(fixed_display(), {}, describe(command->request))));
            }
        });
    }
    TestTill(const TestTill&) = delete;
    TestTill& operator=(const TestTill&) = delete;
    // The till thread ends once the test has dropped every sender it handed out.
    ~TestTill() {
        sender_ = {};
        if (thread_.joinable()) thread_.join();
    }

    const morvane::TillSender& sender() const { return sender_; }
    std::uint64_t handled() const { return handled_; }
    void join() { thread_.join(); }

  private:
    morvane::TillSender sender_;
    std::atomic<std::uint64_t> handled_{0};
    std::thread thread_;
};

}  // namespace testing_support
