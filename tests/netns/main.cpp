// The test program of everything that sends multicast or broadcast. It runs only
// inside the namespace that pair.sh made, never on the machine's own network.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

bool same_file(const std::string& a, const std::string& b) {
    struct stat x {
    }, y{};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

bool inside_test_namespace() {
    const char* ours = std::getenv("VEXO_NETNS");
    const char* host_inode = std::getenv("VEXO_HOST_NETNS_INODE");
    if (ours == nullptr || host_inode == nullptr) return false;
    struct stat self {};
    if (::stat("/proc/self/ns/net", &self) != 0) return false;
    if (std::to_string(self.st_ino) == host_inode) return false;
    // The first process's namespace is the machine's; it may not be readable here.
    if (same_file("/proc/self/ns/net", "/proc/1/ns/net")) return false;
    return same_file("/proc/self/ns/net", std::string("/run/netns/") + ours);
}

}  // namespace

int main(int argc, char** argv) {
    if (!inside_test_namespace()) {
        std::fprintf(stderr,
                     "netns_tests: not inside a network namespace of tests/netns/pair.sh; refusing to run\n");
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
