#pragma once

// The setup program's start: the command line, the listener, the till key,
// discovery and the announcement, then the accept loop.
namespace sandrel::startup {

// At most this many connections are served at once.
inline constexpr unsigned kMaxConnections = 64;

// The whole program; returns only for an exit status.
int run(int argc, char** argv);

}  // namespace sandrel::startup
