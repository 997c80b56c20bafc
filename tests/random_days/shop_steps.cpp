#include "tests/random_days/shop_steps.hpp"

#include <array>
#include <charconv>
#include <random>
#include <span>

#include <fmt/format.h>

namespace random_days {
namespace {

enum class Arg : std::uint8_t { None, Number, Optional, Word };

struct OpInfo {
    Op op;
    std::string_view name;
    Arg arg;
    std::span<const std::string_view> words;
};

constexpr std::array<OpInfo, 30> kOps = {{
    {Op::Food, "food", Arg::Number, {}},
    {Op::Service, "service", Arg::Number, {}},
    {Op::Books, "books", Arg::Number, {}},
    {Op::UnknownGroup, "group9", Arg::Number, {}},
    {Op::Product, "product", Arg::Number, {}},
    {Op::Quantity, "qty", Arg::Number, {}},
    {Op::Void, "void", Arg::Optional, {}},
    {Op::Cash, "cash", Arg::Optional, {}},
    {Op::Card, "card", Arg::None, {}},
    {Op::Swish, "swish", Arg::None, {}},
    {Op::Invoice, "invoice", Arg::None, {}},
    {Op::Credit, "credit", Arg::Number, {}},
    {Op::Receipt, "receipt", Arg::None, {}},
    {Op::Copy, "copy", Arg::Number, {}},
    {Op::XReport, "x", Arg::None, {}},
    {Op::ZReport, "z", Arg::None, {}},
    {Op::ChangeFund, "fund", Arg::Number, {}},
    {Op::Yes, "yes", Arg::None, {}},
    {Op::No, "no", Arg::None, {}},
    {Op::Clear, "clear", Arg::None, {}},
    {Op::ControlUnit, "cu", Arg::Word, kControlUnitAnswers},
    {Op::CardDecline, "carddecline", Arg::None, {}},
    {Op::CardVoidFails, "cardvoidfail", Arg::None, {}},
    {Op::JournalFault, "jfail", Arg::Word, kJournalFaults},
    {Op::CounterFault, "cfail", Arg::Word, kCounterFaults},
    {Op::Printer, "printer", Arg::Word, kPrinterStates},
    {Op::Clock, "clock", Arg::Number, {}},
    {Op::Crash, "crash", Arg::None, {}},
    {Op::Cut, "cut", Arg::Number, {}},
    {Op::Issue, "issue", Arg::Number, {}},
}};

const OpInfo& info(Op op) {
    return kOps[static_cast<std::size_t>(op)];
}

std::optional<std::int64_t> number(std::string_view text) {
    std::int64_t value = 0;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<Step> parse_step(std::string_view word) {
    Step step;
    if (word.starts_with("b.")) {
        step.till = 1;
        word.remove_prefix(2);
    }
    if (const auto star = word.find('*'); star != std::string_view::npos) {
        const auto count = number(word.substr(star + 1));
        if (!count || *count < 1 || *count > 100) return std::nullopt;
        step.count = static_cast<int>(*count);
        word = word.substr(0, star);
    }
    const auto colon = word.find(':');
    const std::string_view name = word.substr(0, colon);
    const std::optional<std::string_view> arg =
        colon == std::string_view::npos ? std::nullopt : std::optional(word.substr(colon + 1));
    for (const OpInfo& candidate : kOps) {
        if (candidate.name != name) continue;
        step.op = candidate.op;
        switch (candidate.arg) {
            case Arg::None:
                if (arg) return std::nullopt;
                return step;
            case Arg::Optional:
                if (!arg) return step;
                [[fallthrough]];
            case Arg::Number: {
                const auto value = arg ? number(*arg) : std::nullopt;
                if (!value) return std::nullopt;
                step.arg = *value;
                return step;
            }
            case Arg::Word:
                for (std::size_t i = 0; arg && i < candidate.words.size(); ++i) {
                    if (candidate.words[i] == *arg) {
                        step.arg = static_cast<std::int64_t>(i);
                        return step;
                    }
                }
                return std::nullopt;
        }
    }
    return std::nullopt;
}

// The steps' random source: the same numbers from a seed on every machine.
class Dice {
  public:
    explicit Dice(std::uint64_t seed) : engine_(seed) {}

    // In [low, high].
    std::int64_t between(std::int64_t low, std::int64_t high) {
        return low + static_cast<std::int64_t>(engine_() % static_cast<std::uint64_t>(high - low + 1));
    }
    bool chance(int percent) { return between(1, 100) <= percent; }

  private:
    std::mt19937_64 engine_;
};

// How often each step comes, in parts of the sum: a day is mostly sales and
// payments, with every failure often enough to meet every state.
struct Weight {
    Op op;
    int weight;
};
constexpr std::array<Weight, 30> kWeights = {{
    {Op::Food, 14},        {Op::Service, 5},       {Op::Books, 4},      {Op::UnknownGroup, 1},
    {Op::Product, 8},      {Op::Quantity, 3},      {Op::Void, 5},       {Op::Cash, 9},
    {Op::Card, 4},         {Op::Swish, 2},         {Op::Invoice, 1},    {Op::Credit, 4},
    {Op::Receipt, 8},      {Op::Copy, 1},          {Op::XReport, 1},    {Op::ZReport, 3},
    {Op::ChangeFund, 1},   {Op::Yes, 14},          {Op::No, 7},         {Op::Clear, 4},
    {Op::ControlUnit, 4},  {Op::CardDecline, 1},   {Op::CardVoidFails, 1}, {Op::JournalFault, 4},
    {Op::CounterFault, 3}, {Op::Printer, 2},       {Op::Clock, 1},      {Op::Crash, 1},
    {Op::Cut, 1},          {Op::Issue, 2},
}};

// `till`: the till the last step was on; the operator stays at one till for
// a while, so that the other serves whole customers too.
Step random_step(Dice& dice, int till) {
    int total = 0;
    for (const Weight& w : kWeights) total += w.weight;
    std::int64_t pick = dice.between(1, total);
    Op op = Op::Food;
    for (const Weight& w : kWeights) {
        pick -= w.weight;
        if (pick <= 0) {
            op = w.op;
            break;
        }
    }
    Step step;
    step.op = op;
    step.till = dice.chance(8) ? 1 - till : till;
    switch (op) {
        case Op::Food:
        case Op::Service:
        case Op::Books:
        case Op::UnknownGroup:
            step.arg = dice.between(1, 400) * 25;
            break;
        case Op::Product: {
            constexpr std::int64_t kSkus[] = {kCoffee, kCoffee, kBun, kBun, kUnknownGroupProduct,
                                              kUnknownRateProduct};
            step.arg = kSkus[dice.between(0, 5)];
            break;
        }
        case Op::Quantity:
            step.arg = dice.between(0, 5);
            break;
        case Op::Void:
            step.arg = dice.chance(70) ? 0 : dice.between(1, 4);
            break;
        case Op::Cash:
            step.arg = dice.chance(70) ? 0 : dice.between(1, 40) * 500;
            break;
        case Op::Credit:
            step.arg = dice.between(0, 20);
            break;
        case Op::Copy:
            step.arg = dice.between(1, 30);
            break;
        case Op::ChangeFund:
            step.arg = dice.between(0, 20) * 1000;
            break;
        case Op::ControlUnit:
            step.arg = dice.between(0, 2);
            break;
        case Op::JournalFault:
            step.arg = dice.between(0, 3);
            step.count = static_cast<int>(dice.chance(70) ? 1 : dice.between(2, 4));
            break;
        case Op::CounterFault:
            step.arg = dice.between(0, 3);
            break;
        case Op::Printer:
            step.arg = dice.between(0, 1);
            break;
        case Op::Clock:
            step.arg = dice.chance(50) ? dice.between(60, 86400) : -dice.between(60, 86400);
            break;
        case Op::Cut:
            step.arg = dice.between(0, 4000);
            break;
        case Op::Issue:
            step.arg = dice.between(20, 400) * 250;
            break;
        default:
            break;
    }
    return step;
}

}  // namespace

std::string format_step(const Step& step) {
    const OpInfo& op = info(step.op);
    std::string text = step.till == 1 ? "b." : "";
    text += op.name;
    switch (op.arg) {
        case Arg::None:
            break;
        case Arg::Optional:
            if (step.arg != 0) text += fmt::format(":{}", step.arg);
            break;
        case Arg::Number:
            text += fmt::format(":{}", step.arg);
            break;
        case Arg::Word:
            text += fmt::format(":{}", op.words[static_cast<std::size_t>(step.arg)]);
            break;
    }
    if (step.count != 1) text += fmt::format("*{}", step.count);
    return text;
}

std::string format_steps(const std::vector<Step>& steps) {
    std::string text;
    for (const Step& step : steps) {
        if (!text.empty()) text += ' ';
        text += format_step(step);
    }
    return text;
}

std::optional<std::vector<Step>> parse_steps(std::string_view text, std::string* error) {
    std::vector<Step> steps;
    while (!text.empty()) {
        const auto start = text.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        const auto end = text.find(' ');
        const std::string_view word = text.substr(0, end);
        const auto step = parse_step(word);
        if (!step) {
            if (error != nullptr) *error = fmt::format("not a step: \"{}\"", word);
            return std::nullopt;
        }
        steps.push_back(*step);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end);
    }
    return steps;
}

std::vector<Step> generate_day(std::uint64_t seed, std::size_t count) {
    Dice dice(seed);
    std::vector<Step> steps;
    steps.reserve(count);
    int till = 0;
    while (steps.size() < count) {
        const std::int64_t roll = dice.between(1, 100);
        if (roll <= 20) {
            // A whole customer: a few lines, a payment, sometimes cut short
            // by a failure that leaves a question open while the other till
            // serves its own customer, and the receipt key: a day has
            // receipts and Z reports as well as odd keys.
            for (std::int64_t lines = dice.between(1, 3); lines > 0; --lines) {
                Step line{till, dice.chance(70) ? Op::Food : Op::Service, dice.between(1, 400) * 25, 1};
                steps.push_back(line);
            }
            if (dice.chance(25)) {
                steps.push_back(dice.chance(50) ? Step{till, Op::ControlUnit, dice.between(1, 2), 1}
                                                : Step{till, Op::JournalFault, dice.between(0, 3), 1});
            }
            constexpr Op kPayments[] = {Op::Cash, Op::Cash, Op::Card, Op::Swish, Op::Credit, Op::Credit};
            steps.push_back(Step{till, kPayments[dice.between(0, 5)], dice.chance(50) ? 0 : dice.between(0, 3), 1});
            if (steps.back().op != Op::Credit) steps.back().arg = 0;
            if (dice.chance(30)) {
                till = 1 - till;  // the next customer is the other till's
                continue;
            }
            steps.push_back(Step{till, Op::Receipt, 0, 1});
        } else if (roll <= 23) {
            steps.push_back(Step{till, Op::ZReport, 0, 1});
        } else {
            steps.push_back(random_step(dice, till));
            till = steps.back().till;
        }
    }
    steps.resize(count);
    return steps;
}

}  // namespace random_days
