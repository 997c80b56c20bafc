#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/src/file_io.hpp"

// One answer of an editor's or a register's route, built apart from the
// socket so that the route's logic stays a plain function.
namespace sandrel {

// 200 with its JSON value, or an error status with its text.
struct Answer {
    std::uint16_t status = 200;
    nlohmann::ordered_json body;
};

Answer error(std::uint16_t status, std::string text);

// An edit's files replaced together in the order given (base::write_files_atomic):
// 200 with `ok`, or 500 with the writer's text.
Answer saved(const std::vector<base::StagedFile>& files, nlohmann::ordered_json ok = {{"ok", true}});

// Compact JSON for 200, {"error": text} otherwise; a write error is dropped.
void write_answer(int fd, const Answer& answer);

}  // namespace sandrel
