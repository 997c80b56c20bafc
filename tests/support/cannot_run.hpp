#pragma once

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

namespace testing_support {

// CI sets CI=true: there every test must really run.
inline bool under_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace testing_support

// Ends a test that cannot run where it is, saying why: skipped on a
// developer's machine, failed under CI=true. Use it instead of GTEST_SKIP.
#define VEXO_CANNOT_RUN(why)                                                          \
    do {                                                                              \
        if (::testing_support::under_ci()) GTEST_FAIL() << "cannot run here: " << why; \
        GTEST_SKIP() << why;                                                          \
    } while (false)
