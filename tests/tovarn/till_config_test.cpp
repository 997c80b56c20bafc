#include <gtest/gtest.h>

#include <string>

#include "src/till_config.hpp"

namespace {

using tovarn::till_config::TillConfig;

TEST(till_config, texts_are_kept_exactly_as_given) {
    const auto c = TillConfig::new_(" Butiken AB ", "556677-8899", "Kassa 1\n");
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->company_name, " Butiken AB ");
    EXPECT_EQ(c->organisation_number, "556677-8899");
    EXPECT_EQ(c->register_designation, "Kassa 1\n");
}

TEST(till_config, the_first_blank_text_is_named) {
    struct Case {
        const char* company;
        const char* organisation;
        const char* register_;
        const char* message;
    };
    const Case cases[] = {
        {"", "1", "1", "company_name must not be empty"},
        {" \t", "", "", "company_name must not be empty"},
        {"A", "\u3000", "1", "organisation_number must not be empty"},
        {"A", "", "", "organisation_number must not be empty"},
        {"A", "1", "\u00a0 ", "register_designation must not be empty"},
    };
    for (const auto& c : cases) {
        const auto r = TillConfig::new_(c.company, c.organisation, c.register_);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message, c.message);
    }
}

}  // namespace
