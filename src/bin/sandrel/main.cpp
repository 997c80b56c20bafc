#include "src/bin/sandrel/startup.hpp"

int main(int argc, char** argv) {
    return sandrel::startup::run(argc, argv);
}
