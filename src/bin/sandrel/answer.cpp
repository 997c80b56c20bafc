#include "src/bin/sandrel/answer.hpp"

#include "src/http_util.hpp"

namespace sandrel {

Answer error(std::uint16_t status, std::string text) { return {status, nlohmann::ordered_json(std::move(text))}; }

void write_answer(int fd, const Answer& answer) {
    if (answer.status == 200) return tovarn::http_util::write_json(fd, answer.body);
    tovarn::http_util::write_error(fd, answer.status, answer.body.get<std::string>());
}

}  // namespace sandrel
