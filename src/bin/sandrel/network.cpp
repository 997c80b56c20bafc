#include "src/bin/sandrel/network.hpp"

#include <utility>

namespace sandrel::installningar {

NetworkCell NETWORK;

void NetworkCell::set(discovery::Discovery running) {
    if (owned_) return;
    owned_ = std::make_unique<discovery::Discovery>(std::move(running));
    current_.store(owned_.get(), std::memory_order_release);
}

}  // namespace sandrel::installningar
