#include "src/bin/morvane/till_command.hpp"

#include <utility>

namespace morvane {

std::optional<Json> ask_till(const TillSender& till, TillCommand::Request request) {
    auto [reply, answer] = base::channel::make<StateText>();
    if (!till.send(TillCommand{std::move(request), std::move(reply)})) return std::nullopt;
    const auto text = answer.recv();
    if (!text) return std::nullopt;
    return Json::parse(**text);
}

}  // namespace morvane
