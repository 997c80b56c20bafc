// A journal that cannot be written: the operator reads why, and a key that
// would need the journal while its question is open is refused without
// losing what was typed for it.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/bin/morvane/till_command.hpp"
#include "src/bin/morvane/till_thread.hpp"
#include "src/bin/morvane/ws_registry.hpp"
#include "src/till.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/till/control_unit_fakes.hpp"
#include "tests/till/make_till.hpp"
#include "tests/till/payment_flow.hpp"
#include "tests/till/sale_support.hpp"

namespace {

using namespace tovarn;
using testing_support::error_of;
using testing_support::press;
using testing_support::Shop;
using testing_support::type;
using till::Till;
namespace code = till::code;
namespace keys = testing_support::sale_keys;

constexpr const char* kAnswerFirst = "Svara Ja eller Nej på frågan först";

// Coffee sold and paid in cash: the paid receipt waits for its hand-out.
void paid_receipt_waiting(Shop& shop) {
    testing_support::install_verifier(shop.till);
    testing_support::install_receipt_printer(shop.till);
    ASSERT_TRUE(press(shop.till, keys::kCoffee));
    ASSERT_TRUE(press(shop.till, code::kCash));
    ASSERT_TRUE(shop.till.pending_receipt_print);
}

TEST(hostile_journal, a_key_the_journal_cannot_take_is_refused_and_keeps_its_entry) {
    struct Case {
        const char* name;
        std::function<void(Shop&)> before;  // leaves the journal's question open
        std::function<void(Till&)> entry;   // what the operator keys for the action
        std::uint32_t key;
        std::vector<std::string> journaled;  // the event types the key writes once the question is settled
        std::size_t lines_after;
    };
    const auto disk_fails = [](Shop& shop) { *shop.data.fail_journal_writes = true; };
    const Case cases[] = {
        {"a group key, the waiting receipt's hand-out failing",
         [&](Shop& shop) {
             paid_receipt_waiting(shop);
             disk_fails(shop);
         },
         [](Till& till) { ASSERT_TRUE(type(till, "500")); },
         keys::kFood,
         {"RECEIPT_DISTRIBUTION", "LINE_ADDED"},
         1},
        {"a product key with a quantity, the hand-out failing",
         [&](Shop& shop) {
             paid_receipt_waiting(shop);
             disk_fails(shop);
         },
         [](Till& till) {
             ASSERT_TRUE(type(till, "2"));
             ASSERT_TRUE(press(till, keys::kMultiply));
         },
         keys::kCoffee,
         {"RECEIPT_DISTRIBUTION", "LINE_ADDED"},
         1},
        {"voiding a line by its number",
         [](Shop& shop) {
             ASSERT_TRUE(press(shop.till, keys::kCoffee));
             ASSERT_TRUE(press(shop.till, keys::kBun));
             testing_support::open_journal_question(shop.data, shop.till);
         },
         [](Till& till) { ASSERT_TRUE(type(till, "2")); },
         keys::kVoid,
         {"RECEIPT_DISTRIBUTION", "LINE_CORRECTED"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shop shop;
        c.before(shop);
        c.entry(shop.till);
        const std::string buffer = shop.till.buffer;
        const auto quantity = shop.till.pending_quantity;
        // A waiting paid receipt is handed out by the key all the same.
        const auto lines = shop.till.pending_receipt_print ? 0 : shop.till.receipt.lines.size();
        const auto types = testing_support::journal_types(shop.data);

        EXPECT_EQ(error_of(press(shop.till, c.key)), kAnswerFirst);
        EXPECT_TRUE(shop.till.journal.pending());
        EXPECT_FALSE(shop.till.pending_receipt_print) << "the receipt was handed out by the key";
        EXPECT_EQ(shop.till.buffer, buffer);
        EXPECT_EQ(shop.till.pending_quantity, quantity);
        EXPECT_EQ(shop.till.receipt.lines.size(), lines);
        EXPECT_EQ(testing_support::journal_types(shop.data), types);

        // The disk is back: Yes writes the waiting line, and the same key acts.
        *shop.data.fail_journal_writes = false;
        ASSERT_TRUE(press(shop.till, code::kYes));
        EXPECT_FALSE(shop.till.journal.pending());
        EXPECT_EQ(error_of(press(shop.till, c.key)), "");
        EXPECT_EQ(shop.till.receipt.lines.size(), c.lines_after);
        auto expected = types;
        expected.insert(expected.end(), c.journaled.begin(), c.journaled.end());
        EXPECT_EQ(testing_support::journal_types(shop.data), expected);
        testing_support::expect_restart_agrees(shop.data, shop.till);
    }
}

// The till program's state while the journal's file cannot be written (here
// a folder stands where the file should be): the reason in last_error and on
// standard error, the one question text for retry and queue.
class hostile_journal_till_program : public ::testing::Test {
  protected:
    void SetUp() override {
        data_.write_config(
            "key_bindings.json",
            R"({"bindings": [{"scancode": 5000, "function": "vgrp", "payload": {"literal": 1}}]})");
        auto [sender, receiver] = base::channel::make<morvane::TillCommand>();
        till_ = std::move(sender);
        thread_ = std::thread(morvane::run_till_thread, testing_support::make_till(data_), std::nullopt,
                              std::move(receiver), registry_, data_.paths().key_bindings_path);
    }
    void TearDown() override {
        till_ = {};
        thread_.join();
    }

    morvane::Json key(std::uint32_t scancode) {
        ask(morvane::TillCommand::KeyPress{scancode, keyboard::KeyEventType::Make, false});
        return ask(morvane::TillCommand::KeyPress{scancode, keyboard::KeyEventType::Break, false});
    }
    morvane::Json ask(morvane::TillCommand::Request request) {
        auto state = morvane::ask_till(till_, std::move(request));
        EXPECT_TRUE(state) << "the till thread did not answer";
        return state.value_or(morvane::Json());
    }

    testing_support::TillDataDir data_;
    std::shared_ptr<morvane::ws::ClientRegistry> registry_ = std::make_shared<morvane::ws::ClientRegistry>();
    morvane::TillSender till_;
    std::thread thread_;
};

std::string payload(const morvane::Json& state, const char* key) {
    const auto& v = state["payload"][key];
    return v.is_string() ? v.get<std::string>() : "<null>";
}

TEST_F(hostile_journal_till_program, the_operator_reads_why_the_journal_failed) {
    const auto file = data_.paths().journal_dir / journal::period_file_name(1);
    std::filesystem::create_directories(file);
    const std::string reason = "Journalen kunde inte skrivas: " + file.string() + ": Is a directory";

    testing_support::StderrCapture stderr_text;
    key(code::kDigit0 + 7);
    const auto failed = key(5000);
    EXPECT_EQ(payload(failed, "mode"), "awaiting_confirmation");
    EXPECT_EQ(payload(failed, "prompt"), "Försök igen? (Y/N)");
    EXPECT_EQ(payload(failed, "last_error"), reason);
    EXPECT_EQ(stderr_text.count("VARNING: " + reason), 1u) << stderr_text.text();
    EXPECT_EQ(payload(ask(morvane::TillCommand::State{}), "last_error"), reason)
        << "a browser that asks anew";

    EXPECT_EQ(payload(key(code::kCash), "last_error"), kAnswerFirst);

    // No retry: the queue question asks with the same text.
    const auto declined = key(code::kNo);
    EXPECT_EQ(payload(declined, "prompt"), "Försök igen? (Y/N)");
    EXPECT_EQ(payload(declined, "last_error"), reason);

    // Queued: the line goes ahead; the queue is written before the next line.
    std::filesystem::remove(file);
    const auto queued = key(code::kYes);
    EXPECT_EQ(payload(queued, "mode"), "price");
    EXPECT_EQ(payload(queued, "last_error"), "<null>");
    EXPECT_EQ(queued["payload"]["cart_lines"].size(), 1u);
    EXPECT_EQ(stderr_text.count("VARNING: ", /*prefix=*/true), 1u) << stderr_text.text();
}

}  // namespace
