#include <gtest/gtest.h>

#include "src/keyboard.hpp"

namespace {

using tovarn::keyboard::KeyEventType;

TEST(keyboard, event_types_carry_their_numbers_and_names) {
    EXPECT_EQ(static_cast<int>(KeyEventType::Make), 0);
    EXPECT_EQ(static_cast<int>(KeyEventType::Break), 1);
    EXPECT_EQ(tovarn::keyboard::to_string(KeyEventType::Make), "Make");
    EXPECT_EQ(tovarn::keyboard::to_string(KeyEventType::Break), "Break");
}

}  // namespace
