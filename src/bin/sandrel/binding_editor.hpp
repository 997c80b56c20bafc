#pragma once

#include <nlohmann/json.hpp>

#include "src/bin/sandrel/answer.hpp"
#include "src/data_paths.hpp"

// What one key binding carries beside its function: payload, label, concept
// and image, and the label of a button widget, changed in one request.
namespace sandrel::rutnat {

// POST /bindings/edit; {"ok":true} once every change is written, and a
// refused request changes no file.
Answer edit_binding(const nlohmann::ordered_json& body, const tovarn::data_paths::DataPaths& paths);

}  // namespace sandrel::rutnat
