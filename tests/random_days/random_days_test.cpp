#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "tests/random_days/shop_day.hpp"
#include "tests/random_days/shop_steps.hpp"

namespace {

using namespace random_days;

// The data directories live in memory where the machine has it: a day
// writes thousands of journal lines.
const bool kInMemory = [] {
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0)
        ::setenv("TMPDIR", "/dev/shm", 1);
    return true;
}();

constexpr std::size_t kStepsPerDay = 1500;

// Runs the day of `seed`; a failure is reported with the seed, the steps up
// to it and the shortest list of steps that still fails, as a row for the
// table below.
// `pace` adds the steps run and the time they took, shrinking left out.
struct Pace {
    std::size_t steps = 0;
    double seconds = 0;

    std::string text() const {
        return fmt::format("{} steps in {:.1f} s: {:.0f} steps per second", steps, seconds, steps / seconds);
    }
};

// Whether `step` is one of `skipped`: the same op on the same till, and for
// a product or a counter fault the same product or counter.
bool is_skipped(const Step& step, const std::vector<Step>& skipped) {
    return std::any_of(skipped.begin(), skipped.end(), [&](const Step& skip) {
        const bool by_arg = skip.op == Op::Product || skip.op == Op::CounterFault;
        return skip.op == step.op && skip.till == step.till && (!by_arg || skip.arg == step.arg);
    });
}

std::vector<Step> parse_or_fail(std::string_view text, std::string_view what) {
    std::string error;
    const auto steps = parse_steps(text, &error);
    if (!steps) ADD_FAILURE() << what << ": " << error;
    return steps.value_or(std::vector<Step>{});
}

// The steps RANDOM_DAYS_SKIP names ("product:4001 cu:refuse") are left
// out, so that a soak gets past a fault it knows.
std::vector<Step> steps_to_skip() {
    const char* text = std::getenv("RANDOM_DAYS_SKIP");
    return parse_or_fail(text ? text : "", "RANDOM_DAYS_SKIP");
}

void expect_good_day(std::uint64_t seed, std::size_t steps_per_day, Pace& pace,
                     const std::vector<Step>& skipped) {
    std::vector<Step> steps = generate_day(seed, steps_per_day);
    std::erase_if(steps, [&](const Step& step) { return is_skipped(step, skipped); });
    // Every third seed, both tills are given one designation by mistake.
    const Designations designations = seed % 3 == 0 ? Designations::Same : Designations::Own;
    const auto started = std::chrono::steady_clock::now();
    const auto failure = run_day(steps, designations);
    pace.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    pace.steps += failure ? failure->step + 1 : steps.size();
    if (!failure) return;
    const std::vector<Step> day(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(failure->step + 1));
    const std::vector<Step> shrunk = shrink(steps, *failure, designations);
    const auto again = run_day(shrunk, designations);
    ADD_FAILURE() << fmt::format("seed {}{}: {}\nsteps: {}\nshrunk to {} steps ({}):\n    {{\"{}\", \"{}\"}},",
                                 seed, designations == Designations::Same ? " (one designation)" : "",
                                 describe(*failure), format_steps(day), shrunk.size(),
                                 again ? describe(*again) : std::string("no longer fails"), failure->invariant,
                                 format_steps(shrunk));
}

// The fixed seeds CI runs, in two shares that run side by side.
class RandomDaysSeeds : public ::testing::TestWithParam<int> {};

TEST_P(RandomDaysSeeds, KeepTheMoneyRight) {
    (void)kInMemory;
    constexpr int kShares = 2;
    constexpr std::uint64_t kSeeds = 8;
    const std::vector<Step> skipped = steps_to_skip();
    Pace pace;
    for (std::uint64_t seed = 1 + static_cast<std::uint64_t>(GetParam()); seed <= kSeeds; seed += kShares)
        expect_good_day(seed, kStepsPerDay, pace, skipped);
    std::cout << pace.text() << '\n';
}

INSTANTIATE_TEST_SUITE_P(Fixed, RandomDaysSeeds, ::testing::Values(0, 1));

struct Row {
    const char* invariant;  // what broke before the mend
    const char* steps;
};

void expect_rows_pass(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        std::string error;
        const auto steps = parse_steps(row.steps, &error);
        ASSERT_TRUE(steps) << error;
        const auto failure = run_day(*steps);
        EXPECT_FALSE(failure) << row.steps << "\n" << describe(*failure);
    }
}

// Shrunk days that once broke an invariant, each kept as it was printed.
TEST(RandomDaysRows, ShrunkDaysStayGood) {
    expect_rows_pass({
        // The till dies writing a sale line, all of it out but its line
        // feed: the line counts, at the start after the crash as in the journal.
        {"after a crash the rebuilt till shows sales # payments {...} open lines [...#=#], its journal [...]",
         "b.food:5250 b.cash b.food:3275 b.jfail:eio b.product:1001 b.cut:378 b.no b.no b.food:8825"},
        // A product in a group the till does not know was sold and left out
        // of the report's sales.
        {"till a: X report: total sales # but payments of #", "product:4001 cash"},
        // The void key worked while the control unit's question was open.
        {"till a: journal: period # line at byte #: receipt #: PAYMENT CASH # but its lines come to #",
         "food:3625 cu:refuse cash void yes"},
        // A Z close that could not raise the stored grand total let the next
        // Z report print less.
        {"till a: journal: period # line at byte #: Z report #: grand total # but the Z reports' period "
         "totals add up to #",
         "cfail:grand service:9225 cash z food:9625 cash z"},
        // A credit note checked at one till while the other waited to redeem it.
        {"credit note # paid # receipts: till a receipt #, till b receipt #",
         "b.issue:22250 b.service:7325 b.jfail:fsync b.credit:0 food:6500 credit:0 b.yes"},
        // No, No on the journal line of a sale the control unit had accepted:
        // the journal never showed it, and the next payment took its lines.
        {"till b: journal: period # line at byte #: receipt #: PAYMENT SWISH # but its lines come to #",
         "b.service:5975 b.jfail:enospc*3 b.cash b.jfail:enospc b.no b.yes b.no b.no b.food:1450 b.swish"},
        // The till died writing the line of a sale the control unit had just
        // registered: the registration was forgotten with the dropped till,
        // though the unit keeps it.
        {"till a: journal: period # line at byte #: receipt # journaled as registered, but the control unit "
         "never registered it",
         "food:9150 card service:4150 swish service:7225 swish food:4050 cash food:1650 cash:12000 food:8500 "
         "cash food:7575 swish issue:91500 service:1100 cash food:6625 credit:3 food:2400 cu:timeout card "
         "cut:3470 yes"},
        // A card charge neither voided nor registered closes its receipt, yet
        // the copy of the next receipt took that receipt's lines too and was
        // registered for both. First seen as the copy's registration taking
        // the place of the sale's.
        {"till b: the copy of receipt # registered # but the receipt #",
         "b.service:1175 b.cash b.issue:31500 b.service:5250 food:5275 b.credit:8 b.food:1450 b.card "
         "b.product:1002 b.card credit:3 b.food:6450 b.card b.service:3550 b.cash b.service:1050 b.cu:timeout "
         "b.cash b.crash b.cash:4000 b.food:9200 b.card b.food:7175 b.swish b.food:1350 b.card b.cu:refuse "
         "b.food:1875 b.cu:timeout b.card b.jfail:short b.issue:36000 b.yes b.cardvoidfail b.issue:24250 b.yes "
         "b.no b.service:1550 b.credit:12 b.product:4001 b.copy:13 b.crash"},
        // A Z report whose line waited in memory stored its grand total; the
        // till died writing the line, the journal showed the period open
        // again, and the next Z report counted it a second time.
        {"till a: journal: period # line at byte #: Z report #: grand total # but the Z reports' period "
         "totals add up to #",
         "product:1002 cash card jfail:enospc*3 z cut:1106 no yes food:8050 z"},
        // The till died writing a PAYMENT line: the counter had moved on
        // already, and no line named the number.
        {"till a: receipt number # left the counter without a journal line naming it", "food:5250 cut:40 cash"},
        // A PAYMENT line let wait in memory went on to the control unit and
        // was lost with the till: its number was named by nothing.
        {"till b: receipt number # left the counter without a journal line naming it",
         "b.service:3575 b.jfail:fsync b.cash b.no b.jfail:enospc b.yes b.crash"},
        // A payment the control unit never answered was exported as a receipt
        // without the unit's code.
        {"till a: export: receipt # written without the unit's code, but no card charge of it was kept without "
         "the unit",
         "food:3375 cu:timeout cash"},
        // The export rounded a line's VAT its own way: 2,63 against the 2,62
        // the receipt printed and the unit signed.
        {"till b: export: receipt # VAT per rate differs from what the unit signed", "b.food:2450 b.cash"},
    });
}

// Random seeds for as long as RANDOM_DAYS_SECONDS says, from the seed
// RANDOM_DAYS_SEED names; scripts/soak runs several at once.
TEST(RandomDaysSoak, DISABLED_RandomSeeds) {
    const char* seconds_text = std::getenv("RANDOM_DAYS_SECONDS");
    const char* seed_text = std::getenv("RANDOM_DAYS_SEED");
    const double budget = seconds_text ? std::strtod(seconds_text, nullptr) : 60;
    std::uint64_t seed = seed_text ? std::strtoull(seed_text, nullptr, 10) : std::random_device{}();
    const std::vector<Step> skipped = steps_to_skip();
    const auto started = std::chrono::steady_clock::now();
    Pace pace;
    std::size_t days = 0;
    for (; std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() < budget; ++seed) {
        expect_good_day(seed, kStepsPerDay, pace, skipped);
        ++days;
        if (::testing::Test::HasFailure()) break;
    }
    std::cout << fmt::format("{} days, {}\n", days, pace.text());
}

TEST(RandomDaysSteps, TextRoundTrips) {
    const std::vector<Step> day = generate_day(7, 400);
    const auto parsed = parse_steps(format_steps(day));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, day);
    EXPECT_EQ(generate_day(7, 400), day) << "a seed gives the same day every time";
    std::string error;
    EXPECT_FALSE(parse_steps("food:25 fly", &error));
    EXPECT_EQ(error, "not a step: \"fly\"");
}

}  // namespace
