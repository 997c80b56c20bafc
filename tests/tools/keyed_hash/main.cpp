// Prints the terminal keyed hash of its arguments: keyed_hash KEY [PART...],
// so that a shell can check it against openssl.
#include <cstdio>
#include <string_view>
#include <vector>

#include "samport/src/signing.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: keyed_hash KEY [PART...]\n", stderr);
        return 2;
    }
    const std::vector<std::string_view> parts(argv + 2, argv + argc);
    std::printf("%s\n", samport::keyed_hash(argv[1], parts).c_str());
    return 0;
}
