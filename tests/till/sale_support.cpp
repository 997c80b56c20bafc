#include "tests/till/sale_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/temp_dir.hpp"

namespace testing_support {

using namespace tovarn;
using key_bindings::BoundFunction;
using keyboard::KeyEventType;

key_bindings::KeyBinding bind(std::uint32_t scancode, BoundFunction function,
                              std::optional<key_bindings::Payload> payload, key_bindings::Modifiers m) {
    return {scancode, function, std::move(payload), m.shift, m.ctrl, m.cmd, m.caps_lock};
}

till::Outcome press(till::Till& till, std::uint32_t scancode) {
    (void)till.handle(till::key_event_word(scancode, KeyEventType::Make, false));
    return till.handle(till::key_event_word(scancode, KeyEventType::Break, false));
}

till::Outcome type(till::Till& till, std::string_view keys) {
    till::Outcome last = std::optional<till::TillResult>();
    for (const char c : keys) {
        const std::uint32_t code = c == ',' ? till::code::kDecimalSeparator
                                            : till::code::kDigit0 + static_cast<std::uint32_t>(c - '0');
        last = press(till, code);
        if (!last) break;
    }
    return last;
}

void set_up_shop(till::Till& till) {
    using namespace sale_keys;
    product::Product coffee;
    coffee.sku = "1001";
    coffee.product_group_number = 1;
    coffee.name = "Kaffe";
    coffee.sale_price_minor = 2500;
    coffee.purchase_price_minor = 1923;
    coffee.vat_rate = 0.12;
    coffee.barcodes = {"7310000000011"};
    product::Product bun = coffee;
    bun.sku = "1002";
    bun.name = "Bulle";
    bun.sale_price_minor = 1500;
    bun.purchase_price_minor = 1154;
    bun.barcodes = {};
    for (const auto& p : {coffee, bun}) {
        const auto created = till.product_lookup->create(p);
        ASSERT_TRUE(created) << created.error().message;
    }
    till.key_bindings.bindings = {
        bind(kFood, BoundFunction::Vgrp, key_bindings::Literal{1}),
        bind(kService, BoundFunction::Vgrp, key_bindings::Literal{2}),
        bind(kCoffee, BoundFunction::Product, key_bindings::Text{"1001"}),
        bind(kMultiply, BoundFunction::Multiply),
        bind(kVoid, BoundFunction::VoidLine),
        bind(kBun, BoundFunction::Product, key_bindings::Text{"1002"}),
    };
}

namespace {

till::Till build(TillDataDir& data, std::string_view logic_settings) {
    if (!logic_settings.empty()) data.write_config("logic_settings.json", logic_settings);
    return make_till(data);
}

}  // namespace

Shop::Shop(std::string_view logic_settings) : till(build(data, logic_settings)) {
    set_up_shop(till);
}

void open_journal_question(TillDataDir& data, till::Till& till) {
    *data.fail_journal_writes = true;
    journal::JournalEvent event;
    event.event_type = journal::JournalEventType::ReceiptDistribution;
    event.data["status"] = "PAPER";
    const auto recorded = till.journal.record(event);
    *data.fail_journal_writes = false;
    ASSERT_TRUE(recorded && recorded->outcome == journal::JournalOutcome::RetryDecisionNeeded);
}

std::string period_file(TillDataDir& data, std::int64_t period) {
    return TempDir::read(data.paths().journal_dir / journal::period_file_name(period));
}

std::string through_first_payment(const std::string& file) {
    const auto payment = file.find(R"("event_type":"PAYMENT")");
    if (payment == std::string::npos) return file;
    const auto end = file.find('\n', payment);
    return file.substr(0, end == std::string::npos ? file.size() : end + 1);
}

void expect_sale_golden(const std::string& actual, const char* name) {
    const std::string relative = std::string("golden/sale/") + name;
    if (std::getenv("VEXO_WRITE_GOLDEN") != nullptr) {
        std::ofstream(std::filesystem::path(VEXO_SOURCE_DIR) / "tests" / "till" / relative, std::ios::binary)
            << actual;
    }
    EXPECT_EQ(actual, test_file(relative)) << "golden " << name;
}

std::string error_of(const till::Outcome& outcome) {
    return outcome ? "" : outcome.error().message;
}

base::Result<card_payment::CardAuthorization, std::string> ScriptedCardProcessor::charge(
    std::int64_t amount_minor) {
    calls->charges.push_back(amount_minor);
    const std::size_t n = calls->charges.size();
    if (n <= charge_script.size() && charge_script[n - 1]) return base::fail(*charge_script[n - 1]);
    return card_payment::CardAuthorization{"REF-" + std::to_string(n), {"KÖP", "GODKÄNT"}};
}

base::Result<void, std::string> ScriptedCardProcessor::void_(const std::string& reference) {
    calls->voids.push_back(reference);
    const std::size_t n = calls->voids.size();
    if (n <= void_script.size() && void_script[n - 1]) return base::fail(*void_script[n - 1]);
    return {};
}

ScriptedCardProcessor::ReportAnswer ScriptedCardProcessor::terminal_report(
    card_payment::TerminalReportKind kind) {
    calls->reports.push_back(kind);
    const std::size_t n = calls->reports.size();
    if (n <= report_script.size()) return report_script[n - 1];
    return CardPaymentProcessor::terminal_report(kind);
}

base::Result<void, std::string> ScriptedCardProcessor::day_end() {
    const std::size_t n = static_cast<std::size_t>(++calls->day_ends);
    if (n <= day_end_script.size() && day_end_script[n - 1]) return base::fail(*day_end_script[n - 1]);
    return {};
}

std::shared_ptr<ScriptedCardProcessor::Calls> install_card_terminal(
    till::Till& till, std::vector<std::optional<std::string>> charge_script,
    std::vector<std::optional<std::string>> void_script) {
    auto terminal = std::make_unique<ScriptedCardProcessor>();
    terminal->charge_script = std::move(charge_script);
    terminal->void_script = std::move(void_script);
    auto calls = terminal->calls;
    till.card_processor = std::move(terminal);
    return calls;
}

}  // namespace testing_support
