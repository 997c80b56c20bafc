#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tests/sandrel/setup_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace testing_support {

// The setup program over a copy of the sample config folder, with the grid
// editor's three files at hand.
class GridFixture {
  public:
    using Json = nlohmann::ordered_json;

    GridFixture() {
        const std::filesystem::path sample = std::filesystem::path(VEXO_SOURCE_DIR) / "examples/data/config";
        std::filesystem::copy(
            sample, config(),
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    }

    const SetupServer& server() const { return setup_; }
    std::filesystem::path config() const { return setup_.paths().data_dir / "config"; }

    std::string post(std::string_view target, const Json& body) const {
        return setup_.ask("POST", target, body.dump());
    }

    Json file(std::string_view name) const { return Json::parse(TempDir::read(config() / name)); }
    Json bindings() const { return file("key_bindings.json")["bindings"]; }
    void set_bindings(const Json& bindings) const {
        Json document = file("key_bindings.json");
        document["bindings"] = bindings;
        write("key_bindings.json", document.dump(2));
    }
    void write(std::string_view name, std::string_view text) const {
        std::ofstream(config() / name, std::ios::binary | std::ios::trunc) << text;
    }

    // The bytes of the editor's files, to show that a refusal wrote nothing.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        for (const char* name : {"panel_layout.json", "item_area_grid.json", "key_bindings.json"}) {
            files[name] = TempDir::read(config() / name);
        }
        return files;
    }

  private:
    SetupServer setup_;
};

}  // namespace testing_support
