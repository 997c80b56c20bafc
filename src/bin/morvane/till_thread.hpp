#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "src/bin/morvane/till_command.hpp"
#include "src/bin/morvane/ws_registry.hpp"
#include "src/till.hpp"

namespace morvane {

// The till thread's command loop: serves one command at a time, answers each
// with the state message and, after every command but a plain state request,
// pushes the same message to every browser. Re-reads key_bindings.json when
// it changes. Returns, dropping the till, once every sender is gone.
void run_till_thread(tovarn::till::Till till, std::optional<std::string> printer_base_url,
                     TillReceiver commands, std::shared_ptr<ws::ClientRegistry> registry,
                     std::filesystem::path key_bindings_path);

}  // namespace morvane
