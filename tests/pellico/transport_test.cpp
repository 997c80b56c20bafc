#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pellico/src/serial_printer.hpp"
#include "pellico/src/win_spool.hpp"

namespace {

std::string text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(transport_serial, feed_and_cut_bytes) {
    using pellico::serial_printer::feed_and_cut_bytes;
    EXPECT_EQ(text(feed_and_cut_bytes(3, false)), "\n\n\n");
    EXPECT_EQ(text(feed_and_cut_bytes(3, true)), "\n\n\n\n\n\n\n\x1B\x69");
    EXPECT_EQ(text(feed_and_cut_bytes(0, true)), "\n\n\n\n\x1B\x69");
    EXPECT_EQ(text(feed_and_cut_bytes(0, false)), "");
}

TEST(transport_windows, queues_exist_only_on_windows) {
    const auto queues = pellico::win_spool::list();
    ASSERT_FALSE(queues);
    EXPECT_EQ(queues.error(), "skrivarköer finns bara på Windows");
}

}  // namespace
