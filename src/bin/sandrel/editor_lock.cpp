#include "src/bin/sandrel/editor_lock.hpp"

namespace sandrel {

std::mutex editor_lock;

}  // namespace sandrel
