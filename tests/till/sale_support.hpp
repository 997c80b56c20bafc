#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/card_payment.hpp"
#include "src/key_bindings.hpp"
#include "src/product.hpp"
#include "src/till.hpp"
#include "tests/till/make_till.hpp"

// What the sale and payment tests share: keys pressed as the browser sends
// them, products in the register, the period file and its goldens, and a card
// terminal that does what the test says.
namespace testing_support {

tovarn::key_bindings::KeyBinding bind(std::uint32_t scancode, tovarn::key_bindings::BoundFunction function,
                                      std::optional<tovarn::key_bindings::Payload> payload = std::nullopt,
                                      tovarn::key_bindings::Modifiers m = {});

// A press and a release; the outcome is the release's.
tovarn::till::Outcome press(tovarn::till::Till& till, std::uint32_t scancode);
// Types digits and "," on the fixed keys; stops at the first refusal.
tovarn::till::Outcome type(tovarn::till::Till& till, std::string_view keys);

// Keys of the sale tests, bound as a shop would have them on its panel.
namespace sale_keys {
inline constexpr std::uint32_t kFood = 5000;     // open amount on group 1, Livsmedel (12 %)
inline constexpr std::uint32_t kService = 5001;  // open amount on group 2, Tjänster (25 %, service)
inline constexpr std::uint32_t kCoffee = 5002;   // the product "1001", 2500 öre
inline constexpr std::uint32_t kMultiply = 5003;
inline constexpr std::uint32_t kVoid = 5004;
inline constexpr std::uint32_t kBun = 5005;  // the product "1002", without barcodes
}  // namespace sale_keys

// Product "1001" Kaffe (group 1, 2500 öre, barcode 7310000000011) and "1002"
// Bulle (group 1, 1500 öre, no barcode) in products.db, and the keys above.
void set_up_shop(tovarn::till::Till& till);

// A till with the shop's products and keys, and logic settings when given.
struct Shop {
    explicit Shop(std::string_view logic_settings = {});

    TillDataDir data;
    tovarn::till::Till till;
};

// Opens the journal's Yes/No question: a write that fails.
void open_journal_question(TillDataDir& data, tovarn::till::Till& till);

// The open period's journal file as it stands.
std::string period_file(TillDataDir& data, std::int64_t period = 1);
// The file up to and including its first PAYMENT line.
std::string through_first_payment(const std::string& file);

// Compares `actual` with tests/till/golden/sale/{name} byte for byte.
// VEXO_WRITE_GOLDEN=1 writes the golden instead, to be read over before it is committed.
void expect_sale_golden(const std::string& actual, const char* name);

// The message of a refusal, or "" for anything else.
std::string error_of(const tovarn::till::Outcome& outcome);

// A card terminal that answers each charge, void, report and day end as
// scripted (approve or succeed when the script runs out; reports: none to
// give) and records the calls.
class ScriptedCardProcessor final : public tovarn::card_payment::CardPaymentProcessor {
  public:
    struct Calls {
        std::vector<std::int64_t> charges;
        std::vector<std::string> voids;  // references
        std::vector<tovarn::card_payment::TerminalReportKind> reports;
        int day_ends = 0;
    };
    using ReportAnswer = base::Result<tovarn::card_payment::TerminalReport, std::string>;

    // Errors to give, in order; none approves.
    std::vector<std::optional<std::string>> charge_script;
    std::vector<std::optional<std::string>> void_script;
    // Reports or error texts, in order; past the end: no report functions.
    std::vector<ReportAnswer> report_script;
    std::vector<std::optional<std::string>> day_end_script;
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();

    base::Result<tovarn::card_payment::CardAuthorization, std::string> charge(
        std::int64_t amount_minor) override;
    base::Result<void, std::string> void_(const std::string& reference) override;
    ReportAnswer terminal_report(tovarn::card_payment::TerminalReportKind kind) override;
    base::Result<void, std::string> day_end() override;
};

// Installs a scripted terminal in the till; the calls stay readable through the handle.
std::shared_ptr<ScriptedCardProcessor::Calls> install_card_terminal(
    tovarn::till::Till& till, std::vector<std::optional<std::string>> charge_script = {},
    std::vector<std::optional<std::string>> void_script = {});

}  // namespace testing_support
