#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/src/base64.hpp"

namespace {

std::string decoded(std::string_view text, bool padded = true) {
    auto r = padded ? base::base64::decode(text) : base::base64::decode_unpadded(text);
    return r ? "ok:" + *r : r.error().message;
}

TEST(base64, round_trips_every_remainder) {
    const std::vector<std::string> samples = {"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\x89PNG\r\n\x1a\n", 8)};
    for (const auto& bytes : samples) {
        EXPECT_EQ(decoded(base::base64::encode(bytes)), "ok:" + bytes);
    }
    EXPECT_EQ(base::base64::encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base::base64::encode("fo"), "Zm8=");
}

TEST(base64, decoding_is_strict_with_the_decoders_own_texts) {
    struct Case {
        const char* text;
        const char* result;
    };
    const Case cases[] = {
        {"QUJD", "ok:ABC"},
        {"QQ==", "ok:A"},
        {"QQ", "Invalid padding"},
        {"QUI", "Invalid padding"},
        {"QUI==", "Invalid padding"},
        {"QU*D", "Invalid symbol 42, offset 2."},
        {"QUJD\n", "Invalid symbol 10, offset 4."},
        {"QU JD", "Invalid symbol 32, offset 2."},
        {"QUJDQ", "Invalid input length: 5"},
        {"QR==", "Invalid last symbol 82, offset 1."},
        {"=QUJ", "Invalid symbol 61, offset 0."},
        {"QUJD====", "Invalid symbol 61, offset 4."},
        {"QUJDQ===", "Invalid symbol 61, offset 5."},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded(c.text), c.result) << c.text;
}

TEST(base64, unpadded_decoding_takes_short_last_groups_and_refuses_padding) {
    struct Case {
        const char* text;
        const char* result;
    };
    const Case cases[] = {
        {"QUJD", "ok:ABC"},
        {"QQ", "ok:A"},
        {"QUI", "ok:AB"},
        {"", "ok:"},
        {"QQ==", "Invalid symbol 61, offset 2."},
        {"QUJDQ", "Invalid input length: 5"},
        {"QR", "Invalid last symbol 82, offset 1."},
        {"QU JD", "Invalid symbol 32, offset 2."},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded(c.text, false), c.result) << c.text;
}

}  // namespace
