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

// The steps of RANDOM_DAYS_SKIP ("product:4001 cu:refuse"), left out of the
// soak's days: a known fault must not hide the next one.
std::vector<Step> steps_to_skip() {
    const char* text = std::getenv("RANDOM_DAYS_SKIP");
    std::string error;
    const auto steps = parse_steps(text ? text : "", &error);
    if (!steps) ADD_FAILURE() << "RANDOM_DAYS_SKIP: " << error;
    return steps.value_or(std::vector<Step>{});
}

void expect_good_day(std::uint64_t seed, std::size_t steps_per_day, Pace& pace,
                     const std::vector<Step>& skipped = {}) {
    std::vector<Step> steps = generate_day(seed, steps_per_day);
    std::erase_if(steps, [&](const Step& step) {
        return std::any_of(skipped.begin(), skipped.end(), [&](const Step& skip) {
            return skip.op == step.op && skip.arg == step.arg;
        });
    });
    const auto started = std::chrono::steady_clock::now();
    const auto failure = run_day(steps);
    pace.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    pace.steps += failure ? failure->step + 1 : steps.size();
    if (!failure) return;
    const std::vector<Step> day(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(failure->step + 1));
    const std::vector<Step> shrunk = shrink(steps, *failure);
    const auto again = run_day(shrunk);
    ADD_FAILURE() << fmt::format("seed {}: {}\nsteps: {}\nshrunk to {} steps ({}):\n    {{\"{}\", \"{}\"}},",
                                 seed, describe(*failure), format_steps(day), shrunk.size(),
                                 again ? describe(*again) : std::string("no longer fails"), failure->invariant,
                                 format_steps(shrunk));
}

// The fixed seeds CI runs, in two shares that run side by side.
class RandomDaysSeeds : public ::testing::TestWithParam<int> {};

TEST_P(RandomDaysSeeds, KeepTheMoneyRight) {
    (void)kInMemory;
    constexpr int kShares = 2;
    constexpr std::uint64_t kSeeds = 8;
    Pace pace;
    for (std::uint64_t seed = 1 + static_cast<std::uint64_t>(GetParam()); seed <= kSeeds; seed += kShares)
        expect_good_day(seed, kStepsPerDay, pace);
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
