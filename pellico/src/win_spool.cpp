#include "pellico/src/win_spool.hpp"

namespace pellico::win_spool {

base::Result<std::vector<std::string>, std::string> list() {
    return base::fail("skrivarköer finns bara på Windows");
}

base::Result<void, std::string> print_raw(const std::string& /*queue*/,
                                          std::span<const std::uint8_t> /*bytes*/) {
    return base::fail(std::string("skrivarkön finns bara på Windows"));
}

}  // namespace pellico::win_spool
