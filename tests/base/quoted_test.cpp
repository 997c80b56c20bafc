#include <gtest/gtest.h>

#include <string>

#include "base/src/quoted.hpp"

namespace {

TEST(quoted, escapes_quotes_backslashes_and_control_characters) {
    struct Case {
        std::string in;
        const char* out;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"", R"("")"},
        {"say \"hej\"", R"("say \"hej\"")"},
        {"C:\\kassa", R"("C:\\kassa")"},
        {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
        {std::string("nul\0!", 5), R"("nul\0!")"},
        {"\x1b[0m", R"("\u{1b}[0m")"},
        {"\x7f", R"("\u{7f}")"},
        {"Kvitto åäö", "\"Kvitto åäö\""},
    };
    for (const auto& c : cases) EXPECT_EQ(base::quoted(c.in), c.out);
}

}  // namespace
