#pragma once

#include <span>
#include <string>

namespace pellico {

// The printer service from its command line (without the program name) to
// its exit status: a one-shot mode, or the settings and exactly one run mode.
int main(std::span<const std::string> args);

}  // namespace pellico
