#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace discovery {

// One entry of the table of what was found on the network.
struct Found {
    std::string
        kind;  // "kassa", "installningar", "pellico", "natverksskrivare", "a4-skrivare", "worldline", "okand"
    std::string name;
    std::string address;  // dotted IPv4
    std::uint16_t port = 0;
    std::string url;
    std::map<std::string, std::string> details;  // byte order of the keys
    std::vector<std::string> sources;            // full instance names that hold the entry
    std::chrono::system_clock::time_point seen;

    // kind, name, address, port, url, details and seconds_ago (whole seconds
    // from `seen` to `now`, 0 when `seen` lies ahead). Bytes that are not UTF-8
    // come out as U+FFFD.
    nlohmann::ordered_json to_json(std::chrono::system_clock::time_point now) const;
};

}  // namespace discovery
