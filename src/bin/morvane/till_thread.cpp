#include "src/bin/morvane/till_thread.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "src/bin/morvane/tangent.hpp"
#include "src/till_printing.hpp"
#include "src/till_startup.hpp"

namespace morvane {
namespace {

using ModificationTime = std::optional<std::filesystem::file_time_type>;

ModificationTime modification_time(const std::filesystem::path& path) {
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return time;
}

// Everything the loop keeps between commands.
class TillLoop {
  public:
    TillLoop(tovarn::till::Till till, std::optional<std::string> base_url,
             std::shared_ptr<ws::ClientRegistry> registry, std::filesystem::path key_bindings_path)
        : till_(std::move(till)),
          base_url_(std::move(base_url)),
          registry_(std::move(registry)),
          key_bindings_path_(std::move(key_bindings_path)),
          bindings_time_(modification_time(key_bindings_path_)) {
        if (base_url_) {
            till_.print_sink.set_layout_printer(tovarn::till::layout_printer_via_http(*base_url_));
            till_.receipt_printer = tangent::receipt_printer_via_http(*base_url_);
        }
    }

    // What the Z closes still owe, tried at the start and again while
    // something is left (the printer service away); true while it is.
    bool deliver_vouchers() {
        owed_vouchers_ = tangent::deliver_voucher_backlog(till_, base_url_);
        return owed_vouchers_;
    }
    bool owes_vouchers() const { return owed_vouchers_; }

    void serve(TillCommand command) {
        auto [state, broadcast] = std::visit([this](auto& request) { return handle(request); }, command.request);
        if (broadcast) registry_->broadcast(state);
        (void)command.reply.send(std::move(state));  // an asker that has gone only loses its answer
    }

  private:
    struct Answer {
        StateText state;
        bool broadcast = true;
    };

    Answer answer(const std::optional<std::string>& message, const std::optional<std::string>& info = std::nullopt) {
        return Answer{snapshot(message, info)};
    }

    // While the journal asks whether to try again, the operator reads why
    // its write failed, unless the command has something else to say.
    StateText snapshot(const std::optional<std::string>& message,
                       const std::optional<std::string>& info = std::nullopt) {
        const bool journal_asks = !message && till_.journal.pending();
        return std::make_shared<const std::string>(
            json::snapshot_text(till_, journal_asks ? till_.journal.write_error() : message, info));
    }

    Answer handle(const TillCommand::KeyPress& key) {
        reload_changed_bindings();
        const std::int64_t period = till_.journal.period_number();
        auto said = tangent::handle_key_press(till_, key.scancode, key.event_type, key.caps_lock, base_url_);
        // A Z report closed the period: its voucher is tried again until delivered.
        if (till_.journal.period_number() != period) owed_vouchers_ = true;
        said.error =
            tangent::join_notes(std::move(said.error), tangent::print_issued_value_documents(till_, base_url_));
        return answer(said.error, said.info);
    }

    Answer handle(const TillCommand::State&) {
        return Answer{snapshot(std::nullopt), false};
    }

    Answer handle(const TillCommand::SelectTab& select) {
        const auto status = till_.select_tab(select.tab_index);
        return answer(status ? std::nullopt : std::optional(status.error().message));
    }

    Answer handle(const TillCommand::SelectLine& select) {
        const auto status = till_.select_line(static_cast<std::uint64_t>(select.row_id));
        return answer(status ? std::nullopt : std::optional(status.error().message));
    }

    Answer handle(const TillCommand::DeviceEvent& event) {
        // What the outcome carries is not carried out here; only its error is shown.
        const auto outcome = till_.device_event(event.device_type, event.value);
        std::optional<std::string> message = outcome ? std::nullopt : std::optional(outcome.error().message);
        message =
            tangent::join_notes(std::move(message), tangent::print_issued_value_documents(till_, base_url_));
        return answer(message);
    }

    // A change of the file (or of whether it can be read at all) is reloaded
    // once; a broken file keeps the bindings in force until it changes again.
    void reload_changed_bindings() {
        const ModificationTime now = modification_time(key_bindings_path_);
        if (now == bindings_time_) return;
        bindings_time_ = now;
        // A file that went away would load as no bindings at all; the till
        // keeps the ones it has instead.
        using Loaded = base::Result<tovarn::key_bindings::KeyBindings, std::string>;
        Loaded bindings =
            now ? tovarn::till_startup::load_key_bindings(key_bindings_path_)
                : Loaded(base::fail(fmt::format("Invalid key bindings config at {}: the file cannot be read",
                                                key_bindings_path_.string())));
        if (bindings) {
            till_.key_bindings = std::move(*bindings);
            fmt::print(stderr, "[Knappar] {} inläst igen\n", key_bindings_path_.string());
        } else {
            fmt::print(stderr, "[Knappar] ändringen används inte: {}\n", bindings.error());
        }
    }

    tovarn::till::Till till_;
    std::optional<std::string> base_url_;
    std::shared_ptr<ws::ClientRegistry> registry_;
    std::filesystem::path key_bindings_path_;
    ModificationTime bindings_time_;
    bool owed_vouchers_ = false;
};

}  // namespace

void run_till_thread(tovarn::till::Till till, std::optional<std::string> printer_base_url,
                     TillReceiver commands, std::shared_ptr<ws::ClientRegistry> registry,
                     std::filesystem::path key_bindings_path) {
    TillLoop loop(std::move(till), std::move(printer_base_url), std::move(registry),
                  std::move(key_bindings_path));
    constexpr auto kVoucherRetry = std::chrono::seconds(30);
    (void)loop.deliver_vouchers();
    while (true) {
        if (!loop.owes_vouchers()) {
            auto command = commands.recv();
            if (!command) break;
            loop.serve(std::move(*command));
            continue;
        }
        auto command = commands.recv_for(kVoucherRetry);
        if (command) {
            loop.serve(std::move(*command));
        } else if (command.error() == base::channel::RecvError::TimedOut) {
            (void)loop.deliver_vouchers();
        } else {
            break;
        }
    }
}

}  // namespace morvane
