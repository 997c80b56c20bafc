#include "src/bin/sandrel/answer.hpp"

#include "src/http_util.hpp"

namespace sandrel {

Answer error(std::uint16_t status, std::string text) { return {status, nlohmann::ordered_json(std::move(text))}; }

Answer saved(const std::vector<base::StagedFile>& files, nlohmann::ordered_json ok) {
    if (auto written = base::write_files_atomic(files); !written) return error(500, written.error().message);
    return {200, std::move(ok)};
}

void write_answer(int fd, const Answer& answer) {
    if (answer.status == 200) return tovarn::http_util::write_json(fd, answer.body);
    tovarn::http_util::write_error(fd, answer.status, answer.body.get<std::string>());
}

}  // namespace sandrel
