#include <filesystem>

#include <gtest/gtest.h>

#include "discovery/src/discovery.hpp"

namespace {

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST(netns_release, discoveries_started_and_released_in_a_row_leave_no_thread_and_free_port_8000) {
    const std::size_t before = thread_count();
    for (int i = 0; i < 20; ++i) {
        auto discovery = discovery::Discovery::start();
        EXPECT_GT(thread_count(), before);
        EXPECT_EQ(discovery.snapshot().errors, std::vector<std::string>{}) << "round " << i;
    }
    EXPECT_EQ(thread_count(), before);
}

}  // namespace
