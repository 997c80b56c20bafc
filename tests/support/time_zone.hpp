#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace testing_support {

// Pins the local time zone of a test program before its tests run:
// ::testing::AddGlobalTestEnvironment(new PinnedTimeZone("Europe/Stockholm")).
class PinnedTimeZone : public ::testing::Environment {
  public:
    explicit PinnedTimeZone(std::string zone) : zone_(std::move(zone)) {}
    void SetUp() override {
        ::setenv("TZ", zone_.c_str(), 1);
        ::tzset();
    }

  private:
    std::string zone_;
};

}  // namespace testing_support
