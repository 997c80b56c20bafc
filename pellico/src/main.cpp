#include <string>
#include <vector>

#include "pellico/src/startup.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return pellico::main(args);
}
