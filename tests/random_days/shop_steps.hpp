#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The steps of a random shop day: what the operator presses on one of the
// two tills, and what the machines around them do (the control unit's answer,
// a full disk, a dead printer, a crash). A day is written as text, one word a
// step, so that a failing day prints as a row a regular test takes as it
// stands: "food:2500 food:5000 cu:refuse cash void yes". A step for the
// second till begins "b.".
namespace random_days {

enum class Op : std::uint8_t {
    Food,          // amount on the food group (12 %)
    Service,       // amount on the service group (25 %)
    Books,         // amount on the books group (6 %)
    UnknownGroup,  // amount on a key bound to a group the till does not know
    Product,       // a product key: arg is the SKU
    Quantity,      // quantity, then the multiply key
    Void,          // void key; arg > 1 voids that line counted from the end
    Cash,          // cash key; arg > 0 is the amount tendered
    Card,
    Swish,
    Invoice,
    Credit,        // the register's credit notes by index: the arg-th, modulo their count
    Receipt,       // the receipt key with nothing typed
    Copy,          // a receipt number, then the receipt key
    XReport,
    ZReport,
    ChangeFund,
    Yes,
    No,
    Clear,
    ControlUnit,    // the control unit's next answer: ok, refuse, timeout
    CardDecline,    // the card terminal declines the next charge
    CardVoidFails,  // the card terminal fails the next void
    JournalFault,   // the next `count` journal lines fail: enospc, eio, short, fsync
    CounterFault,   // the next change of a counter fails: any, receipt, z, grand
    Printer,        // the printers: off, on
    Clock,          // the clock moves by arg seconds
    Crash,          // the till is dropped and built again from its data directory
    Cut,            // the till crashes while it writes its next journal line, arg bytes of it out (modulo its length)
    Issue,          // the register issues a credit note of arg öre
};

struct Step {
    int till = 0;  // 0 or 1
    Op op = Op::Food;
    std::int64_t arg = 0;  // an amount, a number, or the index of the word the op takes
    int count = 1;         // journal faults only
    bool operator==(const Step&) const = default;
};

// The words of the ops that take one ("cu:refuse").
inline constexpr std::string_view kControlUnitAnswers[] = {"ok", "refuse", "timeout"};
inline constexpr std::string_view kJournalFaults[] = {"enospc", "eio", "short", "fsync"};
inline constexpr std::string_view kCounterFaults[] = {"any", "receipt", "z", "grand"};
inline constexpr std::string_view kPrinterStates[] = {"off", "on"};

// The products of the random shop, by SKU: two the shop sells every day, one
// in a product group the till does not know and one at a VAT rate the till
// is not set up for.
inline constexpr std::int64_t kCoffee = 1001;
inline constexpr std::int64_t kBun = 1002;
inline constexpr std::int64_t kUnknownGroupProduct = 4001;
inline constexpr std::int64_t kUnknownRateProduct = 3001;

std::string format_step(const Step& step);
std::string format_steps(const std::vector<Step>& steps);
// None when a word is not a step; `error` then names it.
std::optional<std::vector<Step>> parse_steps(std::string_view text, std::string* error = nullptr);

// The day of `seed`: `count` steps, the same ones for the same seed everywhere.
std::vector<Step> generate_day(std::uint64_t seed, std::size_t count);

}  // namespace random_days
