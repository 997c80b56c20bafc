#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "src/bin/morvane/till_command.hpp"
#include "src/bin/morvane/till_thread.hpp"
#include "src/bin/morvane/ws_registry.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/till/make_till.hpp"

namespace {

using morvane::Json;
using morvane::TillCommand;
using testing_support::TillDataDir;

constexpr const char* kBindings = R"({"bindings": [{"scancode": 210, "function": "subtotal"}]})";

std::optional<std::string> last_error(const Json& state) {
    const auto& e = state["payload"]["last_error"];
    return e.is_string() ? std::optional(e.get<std::string>()) : std::nullopt;
}

// The till of a data directory on its own thread, with one browser's queue
// registered to watch the broadcasts.
class till_thread : public ::testing::Test {
  protected:
    void SetUp() override {
        data_.write_config("key_bindings.json", kBindings);
        auto [sender, receiver] = base::channel::make<TillCommand>();
        till_ = std::move(sender);
        auto [queue, browser] = base::channel::make<morvane::ws::ClientRegistry::Text>();
        registry_->register_(std::move(queue));
        browser_.emplace(std::move(browser));
        thread_ = std::thread(morvane::run_till_thread, testing_support::make_till(data_), std::nullopt,
                              std::move(receiver), registry_, data_.paths().key_bindings_path);
    }
    void TearDown() override {
        till_ = {};
        thread_.join();
    }

    Json ask(TillCommand::Request request) {
        auto state = morvane::ask_till(till_, std::move(request));
        EXPECT_TRUE(state);
        return state.value_or(Json());
    }
    Json key(std::uint32_t scancode) {
        ask(TillCommand::KeyPress{scancode, tovarn::keyboard::KeyEventType::Make, false});
        return ask(TillCommand::KeyPress{scancode, tovarn::keyboard::KeyEventType::Break, false});
    }
    // The next broadcast the browser got.
    Json broadcast() {
        const auto text = browser_->recv();
        return text ? Json::parse(**text) : Json();
    }

    // Rewrites key_bindings.json so that its modification time surely moves.
    void rewrite_bindings(const std::string& text) {
        const auto path = data_.paths().key_bindings_path;
        std::error_code missing;
        auto before = std::filesystem::last_write_time(path, missing);
        if (missing) before = std::filesystem::file_time_type::clock::now();
        data_.write_config("key_bindings.json", text);
        std::filesystem::last_write_time(path, before + std::chrono::seconds(2));
    }

    TillDataDir data_;
    std::shared_ptr<morvane::ws::ClientRegistry> registry_ = std::make_shared<morvane::ws::ClientRegistry>();
    std::optional<base::channel::Receiver<morvane::ws::ClientRegistry::Text>> browser_;
    morvane::TillSender till_;
    std::thread thread_;
};

TEST_F(till_thread, a_state_request_is_not_broadcast_but_every_tab_selection_is) {
    const Json state = ask(TillCommand::State{});
    EXPECT_EQ(state["type"], "state");
    EXPECT_FALSE(last_error(state));

    // A negative tab is the till's error, and still broadcast; the state
    // request before it reached nobody.
    const Json refused = ask(TillCommand::SelectTab{-1});
    ASSERT_TRUE(last_error(refused));
    EXPECT_EQ(broadcast(), refused);

    // The tab that is already active.
    const Json same = ask(TillCommand::SelectTab{0});
    EXPECT_FALSE(last_error(same));
    EXPECT_EQ(broadcast(), same);
}

TEST_F(till_thread, every_key_event_and_line_selection_is_answered_and_broadcast) {
    const Json make = ask(TillCommand::KeyPress{205, tovarn::keyboard::KeyEventType::Make, false});
    EXPECT_EQ(broadcast(), make);
    const Json typed = ask(TillCommand::KeyPress{205, tovarn::keyboard::KeyEventType::Break, false});
    EXPECT_EQ(typed["payload"]["buffer"], "5");
    EXPECT_EQ(broadcast(), typed);
    const Json line = ask(TillCommand::SelectLine{42});
    EXPECT_TRUE(last_error(line));
    EXPECT_EQ(broadcast(), line);
    const Json scanned = ask(TillCommand::DeviceEvent{"barcode", "0000"});
    EXPECT_EQ(broadcast(), scanned);
}

TEST_F(till_thread, a_broken_bindings_rewrite_is_reported_once_and_a_good_one_is_taken) {
    testing_support::StderrCapture err;
    const std::string refused = "[Knappar] ändringen används inte: ";
    const auto count = [&](const std::string& text) {
        std::size_t n = 0;
        const std::string all = err.text();
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    };

    ask(TillCommand::State{});  // the loop has started and seen the file as it was
    rewrite_bindings(R"({"bindings": [{"scancode": 205, "function": "subtotal"}]})");
    key(201);
    EXPECT_EQ(count(refused), 1u) << err.text();
    key(201);
    EXPECT_EQ(count(refused), 1u) << err.text();

    // Gone: one reload, which fails; back: reloaded.
    std::filesystem::remove(data_.paths().key_bindings_path);
    key(201);
    EXPECT_EQ(count(refused), 2u) << err.text();
    key(201);
    EXPECT_EQ(count(refused), 2u) << err.text();
    rewrite_bindings(kBindings);
    key(201);
    EXPECT_EQ(count("[Knappar] " + data_.paths().key_bindings_path.string() + " inläst igen\n"), 1u)
        << err.text();
}

// The receipt key with a printer service: the loop installs the till's
// receipt printer, which hands a waiting paid receipt out on paper.
class till_thread_receipt_key : public ::testing::Test {
  protected:
    // Runs the loop over a till holding a paid receipt, presses the receipt
    // key, and gives the state after it and whether the receipt still waits.
    std::pair<Json, bool> press_receipt_key(const std::string& base_url) {
        TillDataDir data;
        auto till = testing_support::make_till(data);
        tovarn::receipt::ReceiptLine line;
        line.product_group_number = 1;
        line.product_group_name = "Livsmedel";
        line.amount_minor = line.unit_price_minor = 2500;
        line.vat_rate = 0.12;
        line.event_id = 1;
        tovarn::receipt::Receipt receipt;
        receipt.lines = {line};
        tovarn::till::CashPaymentResult payment;
        payment.amount_minor = 2500;
        payment.receipt_number = 1;
        till.pending_receipt_print = tovarn::till::PendingReceiptPrint{receipt, payment};

        auto [sender, receiver] = base::channel::make<TillCommand>();
        bool waiting = false;
        std::thread loop([&, till = std::move(till), receiver = std::move(receiver)]() mutable {
            morvane::run_till_thread(std::move(till), base_url, std::move(receiver),
                                     std::make_shared<morvane::ws::ClientRegistry>(),
                                     data.paths().key_bindings_path);
        });
        (void)morvane::ask_till(sender,
                                TillCommand::KeyPress{403, tovarn::keyboard::KeyEventType::Make, false});
        auto state = morvane::ask_till(
            sender, TillCommand::KeyPress{403, tovarn::keyboard::KeyEventType::Break, false});
        const Json after = state.value_or(Json());
        const std::string journal =
            testing_support::TempDir::read(data.paths().journal_dir / "journal_z000001.ndjson");
        waiting = journal.find("RECEIPT_DISTRIBUTION") == std::string::npos;
        sender = {};
        loop.join();
        return {after, waiting};
    }
};

TEST_F(till_thread_receipt_key, prints_a_waiting_receipt) {
    testing_support::HttpTestServer printer;
    printer.answer(testing_support::ScriptedAnswer{200});
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const auto [state, waiting] = press_receipt_key(printer.base_url());
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(waiting);
    EXPECT_FALSE(last_error(state));
    std::vector<std::string> targets;
    for (const auto& r : printer.requests()) targets.push_back(r.target);
    EXPECT_EQ(targets, (std::vector<std::string>{"/print_layout", "/feed_cut"}));
    EXPECT_NE(err.find("[Print] receipt sent to printer service (" + printer.base_url() + ")\n"),
              std::string::npos)
        << err;
}

TEST_F(till_thread_receipt_key, leaves_the_receipt_waiting_with_the_service_down) {
    testing_support::HttpTestServer printer;
    printer.answer(testing_support::ScriptedAnswer{503});
    testing::internal::CaptureStderr();
    const auto [state, waiting] = press_receipt_key(printer.base_url());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(waiting);
    ASSERT_TRUE(last_error(state));
    EXPECT_TRUE(last_error(state)->starts_with("Kvittot kunde inte skrivas ut")) << *last_error(state);
    EXPECT_NE(err.find("[Print] receipt send failed (" + printer.base_url() + "): RetryNeeded\n"),
              std::string::npos)
        << err;
}

}  // namespace
