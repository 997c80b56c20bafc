#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/src/background_sink.hpp"
#include "base/src/file_io.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::TempDir;

// Piece `n` of a stream: its number, then filler of a size that differs
// from piece to piece, so that a piece lost, doubled, swapped or cut shows.
std::string piece(int n) {
    std::string text = "<" + std::to_string(n) + ">";
    text.append(static_cast<std::size_t>(1000 + (n * 7919) % 300000), static_cast<char>('a' + n % 26));
    return text;
}

// Hands pieces 0 to count - 1 over, each filled into the buffer the
// previous hand-over gave back, as a producer reusing its memory does.
std::string hand_over_pieces(base::BackgroundSink& background, int count) {
    std::string expected;
    std::string buffer;
    for (int n = 0; n < count; ++n) {
        EXPECT_TRUE(buffer.empty()) << "a buffer handed back holds nothing";
        buffer += piece(n);
        expected += piece(n);
        buffer = background.hand_over(std::move(buffer));
    }
    return expected;
}

TEST(background_sink, a_large_file_is_written_whole_in_the_order_handed_over) {
    TempDir dir;
    const auto file = dir.write("export.xml", "old");
    std::string expected;
    // Past the size at which the writer starts writing back early.
    const auto written = base::replace_file_atomic_streamed(file, [&](const base::ByteSink& sink) {
        base::BackgroundSink background(sink);
        expected = hand_over_pieces(background, 120);
        return background.finish();
    });
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_GT(expected.size(), 16u << 20);
    EXPECT_EQ(TempDir::read(file), expected);
}

TEST(background_sink, a_failed_write_stops_the_stream_and_is_told_at_the_end) {
    TempDir dir;
    const auto file = dir.write("export.xml", "old");
    std::vector<std::string> received;
    bool seen_failed = false;
    const auto written = base::replace_file_atomic_streamed(file, [&](const base::ByteSink& sink) {
        base::BackgroundSink background([&](std::string_view bytes) -> base::Status {
            received.emplace_back(bytes);
            if (received.size() == 3) return base::fail(base::Error{"No space left on device"});
            return sink(bytes);
        });
        hand_over_pieces(background, 40);
        auto finished = background.finish();
        seen_failed = background.failed();
        return finished;
    });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, file.string() + ": No space left on device");
    EXPECT_TRUE(seen_failed);
    ASSERT_EQ(received.size(), 3u) << "nothing is written after the failure";
    for (int n = 0; n < 3; ++n) EXPECT_EQ(received[static_cast<std::size_t>(n)], piece(n));
    EXPECT_EQ(TempDir::read(file), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left";
}

TEST(background_sink, pieces_still_queued_are_written_when_it_goes_away) {
    std::string received;
    std::string expected;
    {
        base::BackgroundSink background([&](std::string_view bytes) -> base::Status {
            received += bytes;
            return {};
        });
        expected = hand_over_pieces(background, 25);
    }
    EXPECT_EQ(received, expected);
}

}  // namespace
