#include "src/bin/morvane/till_command.hpp"

#include <utility>

namespace morvane {

std::optional<Json> ask_till(const TillSender& till, TillCommand::Request request) {
    auto [reply, answer] = base::channel::make<Json>();
    if (!till.send(TillCommand{std::move(request), std::move(reply)})) return std::nullopt;
    return answer.recv();
}

}  // namespace morvane
