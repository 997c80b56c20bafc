#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/src/result.hpp"
#include "src/data_paths.hpp"
#include "src/key_bindings.hpp"
#include "src/till.hpp"

// Turns a data directory into the ready till, once, on the till thread.
namespace tovarn::till_startup {

// The till of the data directory, every member the constructor leaves at its
// default replaced. A till that cannot work (a settings file missing or
// broken, the counters or the journal not to be opened) is not returned:
// the reason goes to standard error, most of them followed by `hint`, and
// the process ends with status 1 at once. Progress and warnings go to
// standard output.
till::Till build_till(const data_paths::StartupPaths& paths, std::string_view hint);

// key_bindings.json, refused when a binding without modifiers would take
// over a digit key or the decimal separator. The error is a whole message
// without its line end.
base::Result<key_bindings::KeyBindings, std::string> load_key_bindings(const std::filesystem::path& path);

}  // namespace tovarn::till_startup
