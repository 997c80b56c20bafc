#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/random_days/shop_steps.hpp"

// A shop with two tills on one register of credit notes, each with its own
// data directory, control unit, card terminal and printers as fakes, driven
// step by step in this process; after every step the auditor's invariants
// are checked against both journals, the control units and the register.
namespace random_days {

struct Failure {
    std::size_t step = 0;   // index of the step after which the invariant broke
    std::string invariant;  // its name, the same for the same fault
    std::string detail;
};

std::string describe(const Failure& failure);

// Both tills given one designation, as a copy of the sample data gives
// them: each is still its own till to the register, and the second is
// refused the notes until it has a designation of its own.
enum class Designations { Own, Same };

class ShopDay {
  public:
    explicit ShopDay(Designations designations = Designations::Own);
    ~ShopDay();
    ShopDay(const ShopDay&) = delete;
    ShopDay& operator=(const ShopDay&) = delete;

    // Runs the steps in order; stops at the first broken invariant.
    std::optional<Failure> run(const std::vector<Step>& steps);

  private:
    struct Shop;
    std::unique_ptr<Shop> shop_;
};

// Runs `steps` on a fresh shop.
std::optional<Failure> run_day(const std::vector<Step>& steps, Designations designations = Designations::Own);

// The shortest list of steps found, by dropping steps while the same
// invariant still breaks, of a day that failed with `failure`.
std::vector<Step> shrink(std::vector<Step> steps, const Failure& failure,
                         Designations designations = Designations::Own);

}  // namespace random_days
