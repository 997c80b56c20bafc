// A control unit behind a noisy serial line, reached by the till's own client
// over a real WebSocket: the payment stops at the unit's question within the
// client's time-out instead of holding the till.
#include <gtest/gtest.h>

#include <chrono>
#include <variant>

#include "src/cleancash_client.hpp"
#include "src/till.hpp"
#include "tests/support/control_unit_fake.hpp"
#include "tests/till/payment_flow.hpp"
#include "tests/till/sale_support.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tovarn;
using testing_support::ControlUnitFake;
using testing_support::ControlUnitRule;
using testing_support::ControlUnitScript;
using testing_support::message_of;
using testing_support::OpenReceipt;
using testing_support::press;
namespace code = till::code;

TEST(hostile_control_unit_line, a_noisy_line_gives_the_operator_the_units_question) {
    // A byte of noise every 25 ms for two seconds, and never an answer to the
    // status question; the time-out is 200 ms.
    ControlUnitScript script;
    script.rules["SIQ"] = ControlUnitRule::noisy(ControlUnitRule::close_instead(), 80, 25ms);
    ControlUnitFake unit(script);
    OpenReceipt s;
    s.till.control_unit_verifier = cleancash_client::default_verifier(unit.url(), {200ms, 200ms, 200ms});

    EXPECT_EQ(message_of(press(s.till, code::kCash)),
              "kontrollenheten klarade inte statuskontrollen: timed out waiting for a response to SIQ");
    ASSERT_TRUE(s.till.pending_control_unit_decision);
    const auto shown = s.till.display_snapshot();
    ASSERT_TRUE(std::holds_alternative<till::DisplayMode::AwaitingConfirmation>(shown.mode.value));
    EXPECT_EQ(std::get<till::DisplayMode::AwaitingConfirmation>(shown.mode.value).question,
              "Kontrollenheten svarar inte - försök igen? (Ja/Nej)");
}

}  // namespace
