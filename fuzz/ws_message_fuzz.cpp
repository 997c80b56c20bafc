// Any text message of a browser on the till's WebSocket, read as the server
// reads it: malformed JSON is dropped, and a message of a known type without
// its payload names what it lacks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "src/bin/morvane/ws_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace morvane::ws;
    using morvane::Json;
    const Json parsed = Json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr,
                                    /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return 0;
    const auto message = parse_browser_message(parsed);
    if (const auto* incomplete = std::get_if<Incomplete>(&message); incomplete && incomplete->problem.empty())
        std::abort();
    return 0;
}
