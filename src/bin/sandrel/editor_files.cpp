#include "src/bin/sandrel/editor_files.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/src/file_io.hpp"

namespace sandrel::editor_files {
namespace {

using tovarn::item_area_grid::ItemAreaGrid;
using tovarn::panel_layout::PanelLayout;

// The last value of one file and the bytes it stands for. One file per kind
// is kept: the setup program edits one data directory.
template <typename T>
class Kept {
  public:
    std::optional<T> recall(const std::filesystem::path& path) {
        const std::lock_guard lock(mutex_);
        if (!value_ || path != path_ || !base::file_holds(path, bytes_)) return std::nullopt;
        return *value_;
    }

    void keep(const std::filesystem::path& path, std::string bytes, T value) {
        const std::lock_guard lock(mutex_);
        path_ = path;
        bytes_ = std::move(bytes);
        value_ = std::move(value);
    }

  private:
    std::mutex mutex_;
    std::filesystem::path path_;
    std::string bytes_;
    std::optional<T> value_;
};

Kept<PanelLayout> kept_layout;
Kept<ItemAreaGrid> kept_grid;
Kept<bindningar::Document> kept_bindings;

// The kept value while the file still holds its bytes; otherwise the file read
// and parsed once and kept. A file that cannot be read is left to `load`,
// whose error the callers know.
template <typename T, typename Load, typename FromText>
auto load_through(Kept<T>& kept, const std::filesystem::path& path, Load load, FromText from_text)
    -> decltype(load(path)) {
    if (auto value = kept.recall(path)) return std::move(*value);
    auto bytes = base::read_file(path);
    if (!bytes) return load(path);
    auto value = from_text(path, *bytes);
    if (value) kept.keep(path, std::move(*bytes), *value);
    return value;
}

std::string serialise(const PanelLayout& layout) {
    return layout.serialise();
}
std::string serialise(const ItemAreaGrid& grid) {
    return grid.serialise();
}
std::string serialise(const bindningar::Document& document) {
    return bindningar::key_bindings_text(document);
}

Kept<PanelLayout>& kept_for(const PanelLayout&) {
    return kept_layout;
}
Kept<ItemAreaGrid>& kept_for(const ItemAreaGrid&) {
    return kept_grid;
}
Kept<bindningar::Document>& kept_for(const bindningar::Document&) {
    return kept_bindings;
}

// Whether the file's load would take the value back: one it refuses is not
// kept, so that the next load reports the refusal. Any JSON value is a key
// bindings document.
bool loads_back(const PanelLayout& layout) {
    return static_cast<bool>(layout.validate());
}
bool loads_back(const ItemAreaGrid& grid) {
    return static_cast<bool>(grid.validate());
}
bool loads_back(const bindningar::Document&) {
    return true;
}

}  // namespace

base::Result<PanelLayout, tovarn::panel_layout::PanelLayoutError> panel_layout(
    const std::filesystem::path& path) {
    return load_through(kept_layout, path, &PanelLayout::load, &PanelLayout::from_text);
}

base::Result<ItemAreaGrid, tovarn::item_area_grid::ItemAreaGridError> item_area_grid(
    const std::filesystem::path& path) {
    return load_through(kept_grid, path, &ItemAreaGrid::load, &ItemAreaGrid::from_text);
}

base::Result<bindningar::Document, base::Error> key_bindings(const std::filesystem::path& path) {
    return load_through(kept_bindings, path, &bindningar::read_key_bindings_json,
                        &bindningar::key_bindings_from_text);
}

Answer save(std::vector<EditedFile> files, nlohmann::ordered_json ok) {
    std::vector<base::StagedFile> staged;
    staged.reserve(files.size());
    for (const auto& file : files) {
        staged.push_back(
            {file.path, std::visit([](const auto& value) { return serialise(value); }, file.value)});
    }
    Answer answer = saved(staged, std::move(ok));
    if (answer.status != 200) return answer;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::visit(
            [&](auto& value) {
                if (loads_back(value))
                    kept_for(value).keep(files[i].path, std::move(staged[i].bytes), std::move(value));
            },
            files[i].value);
    }
    return answer;
}

}  // namespace sandrel::editor_files
