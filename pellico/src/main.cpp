#include <string>
#include <vector>

#include "base/src/stop_signals.hpp"
#include "pellico/src/startup.hpp"

int main(int argc, char** argv) {
    base::end_on_stop_signals();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return pellico::main(args);
}
