#pragma once

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include <pthread.h>

// What the scripted peers (tests/tools) share: they announce their port in a
// file and run until they are told to stop.
namespace testing_support {

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts
// afterwards, so that only wait_for_stop sees them: call it before any thread starts.
inline sigset_t block_stop_signals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    return stop;
}

inline void wait_for_stop(const sigset_t& stop) {
    int received = 0;
    sigwait(&stop, &received);
}

// Writes the port to `file` whole under another name first, so that a reader
// never sees half a port.
inline void publish_port(const std::filesystem::path& file, std::uint16_t port) {
    const std::filesystem::path partial = file.string() + ".tmp";
    std::ofstream(partial) << port << "\n";
    std::filesystem::rename(partial, file);
}

}  // namespace testing_support
