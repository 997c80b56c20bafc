#include <cstdio>
#include <cstring>

// The printer service is not wired up yet: say so rather than pretend to run.
int main(int argc, char** argv) {
    const bool help = argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
    std::fputs("Usage: pellico [options]\n", help ? stdout : stderr);
    if (help) return 0;
    std::fputs("pellico: the printer service cannot run yet\n", stderr);
    return 1;
}
