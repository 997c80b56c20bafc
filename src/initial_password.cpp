#include "src/initial_password.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/src/unique_fd.hpp"
#include "base/src/utf8.hpp"

namespace tovarn::initial_password {
namespace {

// More than any password a person types; the rest of a larger file is not read.
constexpr std::size_t read_limit = 4096;

std::nullopt_t refused(std::string_view file, std::string_view reason) {
    fmt::print(stderr, "{}: {}: {} - inget lösenord öppnar inställningarna\n", variable, file, reason);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> read() {
    const char* named = std::getenv(std::string(variable).c_str());
    if (named == nullptr || *named == '\0') return std::nullopt;
    const std::string file = named;
    // Not a FIFO or device that would keep the reading waiting; the checks
    // below look at what was opened, so nothing can be swapped in between.
    const base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return refused(file, std::strerror(errno));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return refused(file, std::strerror(errno));
    if (!S_ISREG(status.st_mode)) return refused(file, "är ingen vanlig fil");
    if ((status.st_mode & 077) != 0) {
        return refused(file, fmt::format("kan läsas eller skrivas av andra än ägaren (läge {:04o}, kör chmod 600)",
                                         status.st_mode & 07777));
    }
    std::string text(read_limit, '\0');
    std::size_t have = 0;
    while (have < text.size()) {
        const auto got = ::read(fd.get(), text.data() + have, text.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return refused(file, std::strerror(errno));
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    text.resize(have);
    const std::string_view first_line = std::string_view(text).substr(0, text.find('\n'));
    const std::string_view password = base::utf8::trim(first_line);
    if (!base::utf8::is_valid(password)) return refused(file, "första raden är inte UTF-8");
    if (password.empty()) return refused(file, "första raden är tom");
    return std::string(password);
}

const std::string& installed() {
    static const std::string password = read().value_or(std::string());
    return password;
}

}  // namespace tovarn::initial_password
