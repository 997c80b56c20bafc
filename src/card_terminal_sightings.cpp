#include "src/card_terminal_sightings.hpp"

#include <mutex>
#include <optional>

namespace tovarn::card_terminal_sightings {
namespace {

std::mutex path_mutex;
std::optional<std::filesystem::path> sightings_path;

}  // namespace

void set_path(const std::filesystem::path& path) {
    std::lock_guard lock(path_mutex);
    if (!sightings_path) sightings_path = path;
}

}  // namespace tovarn::card_terminal_sightings
