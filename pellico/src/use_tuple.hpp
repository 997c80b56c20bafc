#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pellico {

namespace asio = boost::asio;

// The completion token of the service's tasks: an awaited operation gives its
// error code (and result) as a tuple instead of throwing.
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

}  // namespace pellico
