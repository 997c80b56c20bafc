#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

// One answer of an editor's or a register's route, built apart from the
// socket so that the route's logic stays a plain function.
namespace sandrel {

// 200 with its JSON value, or an error status with its text.
struct Answer {
    std::uint16_t status = 200;
    nlohmann::ordered_json body;
};

Answer error(std::uint16_t status, std::string text);

// Compact JSON for 200, {"error": text} otherwise; a write error is dropped.
void write_answer(int fd, const Answer& answer);

}  // namespace sandrel
