#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/src/result.hpp"

// The pictures the till's buttons may show: plain files in the config
// folder's button_images, listed, served and uploaded by the grid editor.
namespace sandrel::rutnat {

// The name an upload is stored under: each character becomes one ASCII
// character, upper-case letters lower case, letters, digits, '-' and '.' kept
// and everything else '_'.
std::string sanitize_image_name(std::string_view wanted);

// Stores the upload {"name", "data"} (Base64, optionally after "...base64,")
// in `folder`, creating it; gives the stored name or the text to answer.
base::Result<std::string, std::string> store_button_image(const std::filesystem::path& folder,
                                                          const nlohmann::ordered_json& body);

// The names of the regular files in `folder` that are UTF-8, in byte order;
// empty when the folder cannot be read.
std::vector<std::string> list_button_images(const std::filesystem::path& folder);

}  // namespace sandrel::rutnat
