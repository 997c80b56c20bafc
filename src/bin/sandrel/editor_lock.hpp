#pragma once

#include <mutex>

namespace sandrel {

// Held by every editor route that writes settings files or databases, from
// its first load to its last write, so that two browsers editing at once do
// not each write over what the other just saved.
extern std::mutex editor_lock;

}  // namespace sandrel
