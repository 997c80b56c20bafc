#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/src/result.hpp"

namespace pellico {

namespace asio = boost::asio;

// What a server, a task or a run mode ends with: success, or a failure text.
using ServiceResult = base::Result<void, std::string>;

}  // namespace pellico
