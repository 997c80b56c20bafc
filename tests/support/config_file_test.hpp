#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace testing_support {

// A fixture for a settings reader: the file is written into a fresh folder
// (at `name`, which may lead through sub-folders such as "config/") and read
// back with `Config::load`.
template <typename Config>
class ConfigFileTest : public ::testing::Test {
protected:
    explicit ConfigFileTest(const char* name) : file(dir.path() / name), name_(name) {}

    TempDir dir;
    std::filesystem::path file;

    auto load(const std::string& text) {
        dir.write(name_, text);
        return Config::load(file);
    }

    // The message of a refused file without the path in front, or "" when it loaded.
    std::string error_of(const std::string& text) {
        auto r = load(text);
        if (r) return "";
        const std::string& message = r.error().message;
        const std::string prefix = file.string() + ": ";
        EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
        return message.substr(std::min(prefix.size(), message.size()));
    }

private:
    std::filesystem::path name_;
};

}  // namespace testing_support
