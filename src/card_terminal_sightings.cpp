#include "src/card_terminal_sightings.hpp"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/src/config_file.hpp"
#include "base/src/file_io.hpp"
#include "base/src/utf8.hpp"

namespace tovarn::card_terminal_sightings {
namespace {

using Json = nlohmann::ordered_json;

std::mutex path_mutex;  // guards the path and the clock
std::optional<std::filesystem::path> sightings_path;
WallClock wall_clock = [] { return std::chrono::system_clock::now(); };

// Serialises the read-modify-write of the file within the process.
std::mutex file_mutex;

// A text of a peer's, cut so that no contact can grow the file much.
std::string bounded(std::string_view text, std::size_t characters) {
    return std::string(base::utf8::prefix(text, characters));
}

// Drops the sightings seen longest ago (the first of equals in file order)
// until at most kMaxTerminals are left, never the one just recorded (`kept`).
void drop_oldest(Json& sightings, const std::string& kept) {
    if (sightings.size() <= kMaxTerminals) return;
    std::vector<std::pair<std::string, std::string>> by_age;  // seen, name
    by_age.reserve(sightings.size());
    for (auto it = sightings.begin(); it != sightings.end(); ++it) {
        if (it.key() == kept) continue;
        const auto seen = it->is_object() ? it->find("seen") : it->end();
        by_age.emplace_back(seen != it->end() && seen->is_string() ? seen->get<std::string>() : std::string(), it.key());
    }
    std::stable_sort(by_age.begin(), by_age.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::set<std::string> dropped;
    for (std::size_t i = 0; i < sightings.size() - kMaxTerminals; ++i) dropped.insert(by_age[i].second);
    Json left = Json::object();
    for (auto it = sightings.begin(); it != sightings.end(); ++it) {
        if (!dropped.contains(it.key())) left[it.key()] = std::move(*it);
    }
    sightings = std::move(left);
}

std::string local_minute(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return std::string(text, length);
}

}  // namespace

void set_path(const std::filesystem::path& path) {
    std::lock_guard lock(path_mutex);
    if (!sightings_path) sightings_path = path;
}

void set_clock(WallClock clock) {
    std::lock_guard lock(path_mutex);
    wall_clock = std::move(clock);
}

void record(std::string_view kind, std::string_view address, std::string_view detail) {
    std::filesystem::path path;
    std::chrono::system_clock::time_point now;
    {
        std::lock_guard lock(path_mutex);
        if (!sightings_path) return;
        path = *sightings_path;
        now = wall_clock();
    }
    // A record of contacts must never disturb the link that reports one.
    try {
        std::lock_guard lock(file_mutex);
        Json sightings = load_map(path);
        const std::string shown_kind = bounded(kind, kMaxFieldCharacters);
        const std::string shown_address = bounded(address, kMaxFieldCharacters);
        const std::string name = shown_kind + ":" + shown_address;
        sightings[name] = Json{{"kind", shown_kind},
                               {"address", shown_address},
                               {"detail", bounded(detail, kMaxFieldCharacters)},
                               {"seen", local_minute(now)}};
        drop_oldest(sightings, name);
        (void)base::write_json_file(path, Json{{"sightings", std::move(sightings)}});
    } catch (...) {
    }
}

Json load_map(const std::filesystem::path& path) {
    const auto text = base::read_file(path);
    if (!text) return Json::object();
    Json file = Json::parse(*text, nullptr, false);
    if (file.is_discarded() || !file.is_object()) return Json::object();
    const auto sightings = file.find("sightings");
    if (sightings == file.end() || !sightings->is_object()) return Json::object();
    return std::move(*sightings);
}

std::vector<Json> load(const std::filesystem::path& path) {
    std::vector<Json> sightings;
    Json map = load_map(path);
    for (auto& [name, sighting] : map.items()) sightings.push_back(std::move(sighting));
    const auto seen = [](const Json& sighting) -> const std::string* {
        const auto found = sighting.is_object() ? sighting.find("seen") : sighting.end();
        return found != sighting.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
    };
    std::stable_sort(sightings.begin(), sightings.end(), [&seen](const Json& a, const Json& b) {
        const std::string* left = seen(a);
        const std::string* right = seen(b);
        if (left == nullptr || right == nullptr) return left != nullptr && right == nullptr;
        return *left > *right;
    });
    return sightings;
}

}  // namespace tovarn::card_terminal_sightings
