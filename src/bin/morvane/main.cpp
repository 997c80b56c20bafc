#include "src/bin/morvane/startup.hpp"

int main(int argc, char** argv) {
    return morvane::main::run(argc, argv);
}
