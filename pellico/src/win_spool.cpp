#include "pellico/src/win_spool.hpp"

namespace pellico::win_spool {

base::Result<std::vector<std::string>, std::string> list() {
    return base::fail("skrivarköer finns bara på Windows");
}

}  // namespace pellico::win_spool
